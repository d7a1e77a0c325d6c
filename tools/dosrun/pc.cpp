#include "tools/dosrun/pc.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tools/dosrun/cpu.h"
#include "tools/dosrun/dos.h"

namespace {

struct fixed_clock : dos_kernel::clock {
    uint16_t year = 1995;
    uint8_t month = 6, day = 15, dow = 4, hour = 12, minute = 0, second = 0, hsecond = 0;
    void get_date(uint16_t &y, uint8_t &m, uint8_t &d, uint8_t &w) override { y = year, m = month, d = day, w = dow; }
    void get_time(uint8_t &h, uint8_t &m, uint8_t &s, uint8_t &hs) override {
        h = hour, m = minute, s = second, hs = hsecond;
    }
    bool set_date(uint16_t, uint8_t, uint8_t) override { return false; }
    bool set_time(uint8_t, uint8_t, uint8_t, uint8_t) override { return false; }
};

class pc : public real_mode_cpu::bus {
   public:
    pc() : cpu_(*this), dos_(cpu_, ".", clock_) {}

    int run(const std::string &com, const std::vector<std::string> &args) {
        std::string error;
        if (!dos_.load(com, args, error)) return fault(error);
        if (!cpu_.run(dos_kernel::PSP_SEG, 0x100, error)) return fault(error_.empty() ? error : error_);
        if (!error_.empty()) return fault(error_);
        return dos_.status();
    }

    uint8_t in(uint16_t port, uint64_t) override {
        halt("IN from port %03Xh", port);
        return 0xFF;
    }
    void out(uint16_t port, uint8_t value, uint64_t) override { halt("OUT %02Xh to port %03Xh", value, port); }
    void interrupt(uint8_t number, uint64_t) override {
        std::string error;
        if (number == 0x20) dos_.int20();
        else if (number == 0x21) {
            if (!dos_.int21(error)) halt("%s", error.c_str());
        } else
            halt("interrupt %02Xh is not provided", number);
    }
    void wake(uint64_t) override {}

   private:
    template <typename... A>
    void halt(const char *fmt, A... a) {
        if (!error_.empty()) return;
        char msg[200];
        snprintf(msg, sizeof msg, fmt, a...);
        char where[64];
        snprintf(where, sizeof where, " (at %04X:%04X)", cpu_.reg(UC_X86_REG_CS), cpu_.reg(UC_X86_REG_IP));
        error_ = std::string(msg) + where;
        cpu_.stop();
    }
    int fault(const std::string &error) {
        fprintf(stderr, "dosrun: %s\n", error.c_str());
        return HARNESS_FAULT;
    }

    fixed_clock clock_;
    real_mode_cpu cpu_;
    dos_kernel dos_;
    std::string error_;
};

}  // namespace

int run_on_pc(const std::string &com, const std::vector<std::string> &args) {
    try {
        pc p;
        return p.run(com, args);
    } catch (const std::exception &e) {
        fprintf(stderr, "dosrun: %s\n", e.what());
        return HARNESS_FAULT;
    }
}
