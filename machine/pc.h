// The simulated PC the player's platform drives: the devices behind their ports, the
// CPU's interrupt flag, the BIOS shift-state byte and the DOS clock. The caller owns
// time: every access takes now, in ticks of ticks_per_second, never decreasing.
//
// A CPU front end calls in() for each IN, out() for each OUT, cli()/sti() for CLI/STI
// (and for anything else that changes IF), shift_state() for each read of 0040:0017,
// dos() for int 21h 2Ah..2Dh, and finish() once when the program has ended.
//
// The report, one name=value a line: edges_seen, samples_written, edges_lost,
// first_write_edge (the edge the first data write followed, or none), mask_on_entry,
// mask_on_exit, mask_writes (each value written to 0x21, in hex),
// mask_writes_with_interrupts_enabled, then a line per DOS clock set, in order
// ("setdate=YYYY-MM-DD accepted|refused", "settime=hh:mm:ss.hh accepted|refused"),
// dos_clock (its final date and time) and recording_samples, then the lines of a live
// sink, if there is one.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "common/facts.h"
#include "common/output/streamed_file.h"
#include "machine/dac_recorder.h"
#include "machine/dos_clock.h"
#include "machine/keyboard.h"
#include "machine/mc146818.h"
#include "machine/pic8259.h"
#include "machine/printer_port.h"
#include "machine/sample_sink.h"
#include "machine/settings.h"

namespace machine {

// The recording and the report may be neither a file the program is given (s.keep) nor
// each other, nor any file of s.more_outputs; false with a message naming the setting.
bool outputs_are_their_own(const settings &s, std::string &error);

class pc {
   public:
    pc() = default;
    pc(const pc &) = delete;
    pc &operator=(const pc &) = delete;

    // Builds the devices from s (rtc and dos must be filled in: rtc_given/dos_given are
    // the caller's business) and checks that the recording and the report can be written,
    // touching neither: they are created when the program begins to play. false with a
    // message naming the setting when a file cannot be written, or when an output is a
    // file of s.keep or another output (outputs_are_their_own). An output that is a FIFO
    // with no reader is waited for, as wait allows (see output::streamed_file::waiting).
    bool configure(const settings &s, uint64_t ticks_per_second, std::string &error,
                   output::streamed_file::waiting wait = nullptr);
    // The program plays: the outputs are created now (an existing file emptied). The first
    // access to any device but the printer card's data and status registers calls it, and a
    // front end may call it sooner; once is enough.
    void begin();
    bool begun() const { return begun_; }
    // After configure: the DAC's samples also go live to sink, chunk at a time (see dac_recorder).
    void stream_to(sample_sink *sink, size_t chunk);
    // Time has come to now with no port access: the periods ended by then go to the sink,
    // so it paces the run even while the program writes nothing.
    void catch_up(uint64_t now) {
        lpt_.read_status(now);
        recorder_.advance(lpt_.edges_seen());
    }

    uint8_t in(uint16_t port, uint64_t now) {
        if (port == status_port_) return lpt_.read_status(now);  // the hot path: no begin() here
        return in_other(port, now);
    }
    uint8_t read_status(uint64_t now) { return lpt_.read_status(now); }  // in(status_port(), now)
    void out(uint16_t port, uint8_t value, uint64_t now) {
        if (port == card_data_) return lpt_.write_data(value, now);
        out_other(port, value, now);
    }
    // From now on writes to port go to write, not to the card: a real port's data register
    // beside the simulated PC. The card's own write stays inline when nothing is diverted.
    void divert(uint16_t port, void (*write)(uint8_t)) {
        diverted_ = port;
        divert_ = write;
        card_data_ = -1;
    }
    uint16_t status_port() const { return status_port_; }
    void cli() { interrupts_enabled_ = false; }
    void sti() { interrupts_enabled_ = true; }
    bool interrupts_enabled() const { return interrupts_enabled_; }
    uint8_t shift_state() const { return keyboard_.shift_state(lpt_.edges_seen()); }

    bios_keyboard &keyboard() { return keyboard_; }
    dos_clock &dos() { return dos_; }
    const printer_port &lpt() const { return lpt_; }
    const dac_recorder &recorder() const { return recorder_; }

    // A printer port outside this PC (a real one) stands in for the card: these lines
    // take the place of the card's own (edges, samples, lost edges, recording) in the report.
    void report_port_instead(std::string lines) { port_lines_ = std::move(lines); }

    // Completes the recording and writes the report; false (and a message) on a failed
    // write. A program that never played (no access to any device) leaves both files as
    // they were.
    bool finish(std::string &error);
    void write_report(FILE *f) const;

   private:
    uint8_t in_other(uint16_t port, uint64_t now);
    void write_card_report(FILE *f) const;
    void write_machine_report(FILE *f) const;
    void out_other(uint16_t port, uint8_t value, uint64_t now);

    int card_data_ = LPT1_BASE;  // the card's data register; -1 while writes are diverted
    int diverted_ = -1;
    void (*divert_)(uint8_t) = nullptr;
    uint16_t status_port_ = LPT1_BASE + 1;
    printer_port lpt_;
    pic8259 pic_;
    bios_keyboard keyboard_;
    mc146818 rtc_;
    dos_clock dos_;
    dac_recorder recorder_;
    sample_sink *sink_ = nullptr;
    bool interrupts_enabled_ = true;
    std::string record_path_;
    std::string port_lines_;
    output::streamed_file report_;
    bool begun_ = false;
};

}  // namespace machine
