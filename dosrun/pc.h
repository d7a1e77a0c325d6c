// The simulated PC of machine/ around the emulated CPU, with DOS: IN and OUT go to
// the machine's devices, the byte at 0040:0017 is the machine's shift state, int 21h
// 2Ah..2Dh is the machine's DOS clock. Time is the count of instructions run: the
// sample clock makes one period every `period` instructions.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/facts.h"
#include "dosrun/cpu.h"
#include "dosrun/dos.h"
#include "machine/pc.h"
#include "machine/settings.h"

// A run's exit statuses are common/facts.h's: EXIT_HARNESS_FAULT, EXIT_INTERRUPTED, and
// EXIT_BAD_SETTING for a setting the harness cannot use, as the host player says it, or a
// run ended because the program opened a file that an output setting names.

// The harness's own settings, next to the machine's.
struct harness_settings {
    uint64_t period = 32;                       // instructions per sample clock period
    uint64_t limit = 0;                         // instructions before the run is stopped as hung; 0: none
    uint64_t memory_top = dos_kernel::TOP_SEG;  // segment where the program\'s memory ends
    cpu_model cpu = cpu_model::i386_387;        // the machine the program finds
};
extern const char *const PERIOD_SETTING, *const LIMIT_SETTING, *const MEMORY_SETTING, *const CPU_SETTING;

class dos_pc : real_mode_cpu::bus, dos_kernel::clock {
   public:
    // Every IN and OUT with its time, for measurements; status_override, when set,
    // answers the printer status register instead of the machine's clock.
    struct probe {
        std::function<void(uint16_t port, uint8_t value, uint64_t now)> in, out;
        std::function<uint8_t(uint64_t now)> status_override;
    };

    dos_pc(const machine::settings &s, const harness_settings &h, std::string folder);

    // Builds the devices and files; false with a message naming what failed.
    bool configure(std::string &error);
    // Loads and runs one program; returns its exit status, or EXIT_HARNESS_FAULT or EXIT_INTERRUPTED
    // with a message.
    int run(const std::string &com, const std::vector<std::string> &args, std::string &error);

    machine::pc &machine() { return machine_; }
    uint64_t instructions() const { return cpu_.instructions(); }
    probe &probes() { return probe_; }
    void redirect_output(int fd) { dos_.redirect_output(fd); }

   private:
    uint8_t in(uint16_t port, uint64_t now) override;
    void out(uint16_t port, uint8_t value, uint64_t now) override;
    void interrupt(uint8_t number, uint64_t now) override;
    void wake(uint64_t now) override;

    void get_date(uint16_t &year, uint8_t &month, uint8_t &day, uint8_t &dayofweek) override;
    void get_time(uint8_t &hour, uint8_t &minute, uint8_t &second, uint8_t &hsecond) override;
    bool set_date(uint16_t year, uint8_t month, uint8_t day) override;
    bool set_time(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hsecond) override;

    uint64_t machine_time(uint16_t port, uint64_t now);
    void sync_interrupt_flag();
    void refresh_shift_state();
    void halt(const std::string &why);
    void end_run();  // dosrun ends the program: a signal, Ctrl-C

   public:
    // The staged files the program had closed, whole, when the run was ended: kept.
    const std::vector<std::string> &kept_staged() const { return kept_; }

   private:

    machine::settings settings_;
    harness_settings harness_;
    machine::pc machine_;
    real_mode_cpu cpu_;
    dos_kernel dos_;
    probe probe_;
    uint16_t status_port_ = LPT1_BASE + 1;
    uint8_t shift_shown_ = 0;
    bool started_ = false;
    bool ctrl_held_ = false;    // a Ctrl-C has pressed Ctrl
    bool interrupted_ = false;  // and the run was ended for it
    uint64_t epoch_ = 0;        // instruction count at the first printer port access
    std::string error_;
    std::vector<std::string> kept_;
};

// dosrun's main: settings from the environment, one program in the current folder.
int dosrun_main(int argc, char **argv);
