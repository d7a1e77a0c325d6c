// A real printer port through the kernel's ppdev driver (/dev/parportN): only its data
// and status registers are used. The status read is the player's hot path, so it is
// inline: one PPRSTATUS, one clock read for the gap statistics, an edge count.
#pragma once
#include <linux/ppdev.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <time.h>

#include <string>

#include "common/host_time.h"
#include "gap_histogram.h"

namespace host {

class ppdev_port {
   public:
    static constexpr uint8_t BUSY_N = 0x80;  // status bit 7: the inverted BUSY line

    // Opens path, registers on the port exclusively (no printer driver writes in between),
    // claims it, and sets compatibility mode with the data lines driven. On failure nothing
    // stays open and error says what is wrong and what to do.
    bool open(const std::string &path, std::string &error);
    bool is_open() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }

    // Gaps longer than this count as too long (half a clock period).
    void set_gap_limit(uint64_t ns) { gaps_.set_limit(ns); }

    // The status register as the hardware gives it. A failed read is no read: it counts
    // for nothing, and answers the last value read.
    uint8_t read_status() {
        unsigned char v = last_;
        if (ioctl(fd_, PPRSTATUS, &v) < 0) {
            fail("status read");
            return last_;
        }
        const uint64_t ns = host_time::monotonic_ns();
        if (reads_++) gaps_.add(ns - last_read_ns_);
        last_read_ns_ = ns;
        if ((v & BUSY_N) && !(last_ & BUSY_N)) edges_++;  // a 0 then a 1
        last_ = v;
        return v;
    }
    void write_data(uint8_t value) {
        unsigned char v = value;
        if (ioctl(fd_, PPWDATA, &v) < 0)
            fail("data write");
        else
            writes_++;
    }
    // PPRELEASE and close, once; later calls do nothing.
    void release();

    uint64_t edges() const { return edges_; }
    uint64_t reads() const { return reads_; }
    uint64_t writes() const { return writes_; }
    const gap_histogram &gaps() const { return gaps_; }
    bool failed() const { return failed_errno_ != 0; }
    // The first failed register access, as a message; empty when none failed.
    std::string failure() const;
    // name=value lines for the report: which port, reads, edges, writes, gap figures.
    std::string report() const;

   private:
    void fail(const char *what);

    int fd_ = -1;
    std::string path_;
    unsigned char last_ = BUSY_N;  // as if bit 7 were 1: the first edge needs a 0 seen first
    uint64_t reads_ = 0, edges_ = 0, writes_ = 0;
    uint64_t last_read_ns_ = 0;
    gap_histogram gaps_;
    int failed_errno_ = 0;
    const char *failed_what_ = "";
};

}  // namespace host
