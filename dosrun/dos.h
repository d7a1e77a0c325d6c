// The part of DOS a .COM program meets: the load (PSP, environment, command tail,
// all conventional memory), and the int 21h services our runtime calls. Files live
// in one folder of the host; anything else the program asks for ends the run with
// a message.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dosrun/cpu.h"

// DOS names are case-blind, host names are not: the entries of folder that a DOS name
// (no drive or folder part) matches, in the order the folder lists them.
std::vector<std::string> dos_matches(const std::string &folder, const std::string &name);
// Whether a DOS open of name in folder may reach the host file at path (an output): a
// match of name is that file, or that file is not there yet and would be created in
// folder under name in some case. Only regular files, or new ones, are ever reached.
bool dos_name_reaches(const std::string &folder, const std::string &name, const std::string &path);
// The DOS device a name stands for, in any case, with any extension and in the drive's
// folder ("prn", "NUL.TAB", "C:\\CON", "LPT1:"), upper case; empty for a file's name. A
// device is no file: no host file is made or found for it.
std::string dos_device(const std::string &name);
// The name within the drive's one folder (the drive and the folder, "C:\\" or ".\\",
// taken off); empty for a name in any other folder.
std::string dos_folder_name(const std::string &name);

class dos_kernel {
   public:
    // The system date and time as DOS keeps them; set_* return false when refused.
    struct clock {
        virtual ~clock() = default;
        virtual void get_date(uint16_t &year, uint8_t &month, uint8_t &day, uint8_t &dayofweek) = 0;
        virtual void get_time(uint8_t &hour, uint8_t &minute, uint8_t &second, uint8_t &hsecond) = 0;
        virtual bool set_date(uint16_t year, uint8_t month, uint8_t day) = 0;
        virtual bool set_time(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hsecond) = 0;
    };

    static constexpr uint16_t ENV_SEG = 0x0800;              // environment block, its own
    static constexpr uint16_t PSP_SEG = 0x1000;              // the program's segment
    static constexpr uint16_t TOP_SEG = 0xA000;              // end of conventional memory (640 KiB)
    static constexpr uint16_t LEAST_TOP = PSP_SEG + 0x1000;  // a whole 64 KiB segment for the .COM
    static constexpr uint8_t FILL = 0xCC;                    // what memory holds before the load

    // top: the segment where the memory DOS gives the program ends, LEAST_TOP..TOP_SEG.
    dos_kernel(real_mode_cpu &cpu, std::string folder, clock &clk, uint16_t top = TOP_SEG);

    // Fills memory, builds the environment and PSP, loads the file at PSP:0100 and sets
    // the registers as DOS does for a .COM. False with a message when it cannot.
    bool load(const std::string &com, const std::vector<std::string> &args, std::string &error);

    // Interrupts 20h and 21h; false with a message when the service is not one we answer
    // or its memory is not there.
    bool int20();
    bool int21(std::string &error);

    // Sends what the program writes to standard output and error to fd instead.
    void redirect_output(int fd) { handles_[1].fd = handles_[2].fd = console_out_ = fd; }

    // Files the program may not open, each with the setting that names it ("DDS_REPORT"):
    // an open of a DOS name that reaches one ends the run (int21 fails) and output_clash()
    // tells so. A DOS name that matches two host files ends the run too.
    void keep_out(std::vector<std::pair<std::string, std::string>> files) { kept_out_ = std::move(files); }
    bool output_clash() const { return output_clash_; }

    int status() const { return status_; }

    // The files the program made under a made-up name (5Ah) and has not renamed or deleted
    // since: a staged file. One still open is not whole; one closed may be the only copy
    // of what it holds (a table whose old file is deleted before the rename).
    bool staged_closed() const;
    // Ending the run before the program did: removes the staged files still open, and
    // returns the names of those closed, which stay.
    std::vector<std::string> drop_staged();

   private:
    // A device with no fd is a null device (NUL, and the printers, serial lines and clock
    // this PC gives DOS nothing behind): reads find the end, writes go nowhere.
    struct handle {
        int fd = -1;
        bool device = false;
        bool console = false;  // CON: reads standard input, writes standard output
    };
    struct block {
        uint16_t seg, paras;
    };

    static bool read_program(const std::string &com, std::vector<uint8_t> &image, std::string &error);
    bool asciiz(uint16_t seg, uint16_t off, std::string &s, std::string &error) const;
    bool buffer_fits(uint16_t seg, uint16_t off, uint32_t size, std::string &error) const;
    bool host_path(const std::string &dos_name, std::string &path, std::string &error);
    bool reach(const std::string &name, std::string &path, std::string &error);
    void ok(uint16_t ax);
    void fail(uint16_t error);
    void exit_with(int status);

    void open_file(const std::string &path, bool create);
    void open_device(const std::string &device);
    bool file_service(uint8_t ah, std::string &error);
    void attributes(const std::string &name, std::string &error);
    void delete_file(const std::string &name, std::string &error);
    void rename_file(const std::string &from, const std::string &to, std::string &error);
    void create_unique(uint32_t at, const std::string &folder, std::string &error);
    void truename(const std::string &name, uint32_t out, std::string &error);
    void close_file();
    void read_file();
    void write_file();
    void allocate();
    void release();
    void resize();
    uint16_t largest_free(uint16_t except) const;

    real_mode_cpu &cpu_;
    std::string folder_;
    clock &clock_;
    uint16_t top_;
    std::vector<handle> handles_;
    std::vector<block> blocks_;  // allocated memory, sorted by segment
    uint32_t unique_ = 0;        // the last name 5Ah made up
    int console_out_ = 1;        // where CON's writes go
    int status_ = 0;
    struct staged {
        std::string path;
        int handle;  // -1 once closed
    };
    void unstage(const std::string &path);
    std::vector<staged> staged_;
    std::vector<std::pair<std::string, std::string>> kept_out_;
    bool output_clash_ = false;
};
