#include "dosrun/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/facts.h"
#include "common/output/file_identity.h"

namespace {
// DOS error codes the services return in AX with carry set.
constexpr uint16_t NO_FILE = 2, NO_PATH = 3, TOO_MANY = 4, DENIED = 5, BAD_HANDLE = 6, NO_MEMORY = 8,
                   BAD_BLOCK = 9, BAD_FUNCTION = 1, BAD_ACCESS = 12;
constexpr size_t HANDLES = 20;              // the PSP's job file table
constexpr off_t COM_MAX = 0x10000 - 0x100;  // the segment above the PSP

uint32_t linear(uint16_t seg, uint16_t off) { return uint32_t(seg) * 16 + off; }

std::string upper(std::string s) {
    for (char &c : s) c = toupper((unsigned char)c);
    return s;
}
}  // namespace

std::vector<std::string> dos_matches(const std::string &folder, const std::string &name) {
    std::vector<std::string> found;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (!strcasecmp(e->d_name, name.c_str())) found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

// The name within the drive's one folder, however the folder is written ("C:X", "\\X",
// "C:.\\X"); empty for a name in any other folder, which is not there.
std::string dos_folder_name(const std::string &name) {
    std::string base = name;
    if (base.size() >= 2 && base[1] == ':') base = base.substr(2);
    if (base.rfind(".\\", 0) == 0 || base.rfind("./", 0) == 0) base = base.substr(2);
    if (!base.empty() && (base[0] == '\\' || base[0] == '/')) base = base.substr(1);
    if (base.find_first_of("\\/") != std::string::npos || base == "." || base == "..") return "";
    return base;
}

std::string dos_device(const std::string &name) {
    // DOS's own devices (DOSBox knows fewer: LPT2, LPT3 and CLOCK$ are files to it).
    static const char *const DEVICES[] = {"NUL",  "CON",  "AUX",  "PRN",  "CLOCK$", "COM1", "COM2",
                                          "COM3", "COM4", "LPT1", "LPT2", "LPT3",   nullptr};
    std::string base = dos_folder_name(name);
    if (!base.empty() && base.back() == ':') base.pop_back();  // "PRN:", as a shell writes it
    base = upper(base.substr(0, base.find('.')));
    for (const char *const *d = DEVICES; *d; d++)
        if (base == *d) return base;
    return "";
}

bool dos_name_reaches(const std::string &folder, const std::string &name, const std::string &path) {
    if (!dos_device(name).empty()) return false;
    const output::file_identity file = output::identify(path);
    if (!file.regular) return false;
    for (const std::string &m : dos_matches(folder, name))
        if (output::identify(folder + "/" + m).same_as(file)) return true;
    if (file.exists) return false;
    const output::file_identity here = output::identify(folder);
    return here.exists && here.dev == file.dev && here.ino == file.ino &&
           !strcasecmp(file.name.c_str(), name.c_str());
}

dos_kernel::dos_kernel(real_mode_cpu &cpu, std::string folder, clock &clk, uint16_t top)
    : cpu_(cpu), folder_(std::move(folder)), clock_(clk), top_(top), handles_(HANDLES) {
    // stdin, stdout, stderr, and AUX and PRN, null devices here
    for (int h = 0; h < 5; h++) handles_[h] = {h < 3 ? h : -1, true};
}

// A .COM is a regular file that fits its segment above the PSP; anything else is refused
// before a byte is read, so a device or a FIFO can neither flood nor block the load.
bool dos_kernel::read_program(const std::string &com, std::vector<uint8_t> &image, std::string &error) {
    const int fd = ::open(com.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the program " + com + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st)) {
        error = "cannot read the program " + com + ": " + strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        error = com + " is a directory, not a .COM program";
    } else if (!S_ISREG(st.st_mode)) {
        error = com + " is not a regular file (a device, FIFO or socket), so not a .COM program";
    } else if (st.st_size == 0 || st.st_size > COM_MAX) {
        error = com + " is " + std::to_string(st.st_size) + " bytes: a .COM program is 1.." +
                std::to_string(COM_MAX) + " bytes";
    } else {
        // One byte more than fits shows a file that grew since fstat.
        image.resize(COM_MAX + 1);
        size_t got = 0;
        ssize_t n;
        while (got < image.size() && (n = ::read(fd, image.data() + got, image.size() - got)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = "cannot read the program " + com + ": " + strerror(errno);
                break;
            }
            got += n;
        }
        image.resize(got);
        if (error.empty() && (got == 0 || got > size_t(COM_MAX)))
            error = com + " changed while it was read: a .COM program is 1.." + std::to_string(COM_MAX) +
                    " bytes";
    }
    close(fd);
    return error.empty();
}

bool dos_kernel::load(const std::string &com, const std::vector<std::string> &args, std::string &error) {
    std::vector<uint8_t> image;
    if (!read_program(com, image, error)) return false;
    std::string tail;
    for (const auto &a : args) tail += " " + a;
    if (tail.size() > 126) {
        error = "command tail longer than 126 characters";
        return false;
    }

    // Memory as a program finds it that assumes nothing: not zero.
    std::vector<uint8_t> fill(real_mode_cpu::MEMORY, FILL);
    cpu_.poke(0, fill.data(), fill.size());
    // BIOS data area: zero but for the printer port bases (LPT1, LPT2).
    std::vector<uint8_t> bda(256, 0);
    cpu_.poke(0x400, bda.data(), bda.size());
    cpu_.set_word(0x408, LPT1_BASE);
    cpu_.set_word(0x40A, LPT2_BASE);

    // Environment: NAME=value strings, an empty one, a count of 1, the program's path.
    std::string name = com.substr(com.find_last_of('/') + 1);
    std::string env = std::string("COMSPEC=C:\\COMMAND.COM") + '\0' + "PATH=C:\\" + '\0' + '\0';
    env += std::string("\x01\x00", 2) + "C:\\" + upper(name) + '\0';
    cpu_.poke(linear(ENV_SEG, 0), env.data(), env.size());

    // PSP
    std::vector<uint8_t> psp(256, 0);
    psp[0x00] = 0xCD, psp[0x01] = 0x20;  // int 20h
    psp[0x02] = top_ & 0xFF, psp[0x03] = top_ >> 8;
    psp[0x16] = PSP_SEG & 0xFF, psp[0x17] = PSP_SEG >> 8;  // its own parent, as the shell is
    const uint8_t jft[5] = {1, 1, 1, 0, 2};
    std::fill(psp.begin() + 0x18, psp.begin() + 0x18 + HANDLES, 0xFF);
    std::copy(jft, jft + 5, psp.begin() + 0x18);
    psp[0x2C] = ENV_SEG & 0xFF, psp[0x2D] = ENV_SEG >> 8;
    psp[0x32] = HANDLES;
    psp[0x34] = 0x18, psp[0x36] = PSP_SEG & 0xFF, psp[0x37] = PSP_SEG >> 8;
    psp[0x50] = 0xCD, psp[0x51] = 0x21, psp[0x52] = 0xCB;    // int 21h, retf
    std::fill(psp.begin() + 0x5D, psp.begin() + 0x68, ' ');  // blank FCBs
    std::fill(psp.begin() + 0x6D, psp.begin() + 0x78, ' ');
    psp[0x80] = tail.size();
    std::copy(tail.begin(), tail.end(), psp.begin() + 0x81);
    psp[0x81 + tail.size()] = 0x0D;
    cpu_.poke(linear(PSP_SEG, 0), psp.data(), psp.size());
    cpu_.poke(linear(PSP_SEG, 0x100), image.data(), image.size());
    // A .COM owns all the memory there is; a return from it reaches int 20h at PSP:0.
    blocks_ = {{PSP_SEG, uint16_t(top_ - PSP_SEG)}};
    cpu_.set_word(linear(PSP_SEG, 0xFFFE), 0);

    // Registers as DOS leaves them; the high halves are not DOS's, so they are not zero.
    const uint32_t dirty = uint32_t(FILL) << 24 | uint32_t(FILL) << 16;
    for (int r : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) cpu_.set_reg(r, PSP_SEG);
    for (int r : {UC_X86_REG_FS, UC_X86_REG_GS}) cpu_.set_reg(r, 0);
    cpu_.set_reg(UC_X86_REG_EAX, dirty);
    cpu_.set_reg(UC_X86_REG_EBX, dirty);
    cpu_.set_reg(UC_X86_REG_ECX, dirty | 0x00FF);
    cpu_.set_reg(UC_X86_REG_EDX, dirty | PSP_SEG);
    cpu_.set_reg(UC_X86_REG_ESI, dirty | 0x0100);
    cpu_.set_reg(UC_X86_REG_EDI, dirty | 0xFFFE);
    cpu_.set_reg(UC_X86_REG_EBP, dirty | 0x091C);
    cpu_.set_reg(UC_X86_REG_ESP, dirty | 0xFFFE);
    cpu_.set_reg(UC_X86_REG_EFLAGS, 0x0202);  // interrupts enabled
    return true;
}

// This PC has no memory past 1 MiB (no A20 wrap, no HMA): a buffer of a service that
// reaches there ends the run rather than wrapping where the program did not mean.
bool dos_kernel::buffer_fits(uint16_t seg, uint16_t off, uint32_t size, std::string &error) const {
    if (linear(seg, off) + size <= real_mode_cpu::MEMORY) return true;
    char what[160];
    snprintf(what, sizeof what,
             "int 21h function %02Xh: the buffer at %04X:%04X of %u bytes reaches past 1 MiB, where there is "
             "no memory",
             unsigned(cpu_.reg(UC_X86_REG_AH)), seg, off, unsigned(size));
    error = what;
    return false;
}

bool dos_kernel::asciiz(uint16_t seg, uint16_t off, std::string &s, std::string &error) const {
    s.clear();
    for (uint32_t at = linear(seg, off); s.size() < 128; at++) {
        if (at >= real_mode_cpu::MEMORY) {
            char what[160];
            snprintf(what, sizeof what,
                     "int 21h function %02Xh: the file name at %04X:%04X runs past 1 MiB, where there is no "
                     "memory",
                     unsigned(cpu_.reg(UC_X86_REG_AH)), seg, off);
            error = what;
            return false;
        }
        const char c = cpu_.byte(at);
        if (!c) break;
        s += c;
    }
    return true;
}

// A DOS name (drive letter optional, backslashes) in the folder, matched without
// regard to case as DOS does; a new file gets the upper-case name DOS would give it.
// False when it names no file in the folder; false with error when DOS cannot be given
// one file for it.
bool dos_kernel::host_path(const std::string &dos_name, std::string &path, std::string &error) {
    const std::string name = dos_folder_name(dos_name);
    if (name.empty() || name.find("..") != std::string::npos) return false;
    for (const auto &[setting, file] : kept_out_)
        if (dos_name_reaches(folder_, name, file)) {
            output_clash_ = true;
            error = setting + "=" + file + ": the program opened " + dos_name +
                    ", a DOS name that reaches the file of that setting (DOS names are case-blind); the run "
                    "was ended there";
            return false;
        }
    const std::vector<std::string> found = dos_matches(folder_, name);
    if (found.size() > 1) {
        error = "the program opened " + dos_name + ", and that DOS name matches " +
                std::to_string(found.size()) + " files here, " + found[0] + " and " + found[1] +
                " (DOS names are case-blind): there is no telling which it means";
        return false;
    }
    path = folder_ + "/" + (found.empty() ? upper(name) : found[0]);
    return true;
}

void dos_kernel::ok(uint16_t ax) {
    cpu_.set_reg(UC_X86_REG_AX, ax);
    cpu_.set_carry(false);
}

void dos_kernel::fail(uint16_t error) {
    cpu_.set_reg(UC_X86_REG_AX, error);
    cpu_.set_carry(true);
}

void dos_kernel::exit_with(int status) {
    status_ = status;
    staged_.clear();  // what the program left is its own
    for (size_t h = 5; h < handles_.size(); h++)
        if (handles_[h].fd >= 0) close(handles_[h].fd);
    cpu_.stop();
}

bool dos_kernel::int20() {
    exit_with(0);
    return true;
}

bool dos_kernel::int21(std::string &error) {
    const uint16_t ax = cpu_.reg(UC_X86_REG_AX);
    switch (ax >> 8) {
        case 0x2A: {
            uint16_t year;
            uint8_t month, day, dow;
            clock_.get_date(year, month, day, dow);
            cpu_.set_reg(UC_X86_REG_CX, year);
            cpu_.set_reg(UC_X86_REG_DX, month << 8 | day);
            cpu_.set_reg(UC_X86_REG_AL, dow);
            return true;
        }
        case 0x2B: {
            const uint16_t dx = cpu_.reg(UC_X86_REG_DX);
            const bool set = clock_.set_date(cpu_.reg(UC_X86_REG_CX), dx >> 8, dx & 0xFF);
            cpu_.set_reg(UC_X86_REG_AL, set ? 0 : 0xFF);
            return true;
        }
        case 0x2C: {
            uint8_t h, m, s, hs;
            clock_.get_time(h, m, s, hs);
            cpu_.set_reg(UC_X86_REG_CX, h << 8 | m);
            cpu_.set_reg(UC_X86_REG_DX, s << 8 | hs);
            return true;
        }
        case 0x2D: {
            const uint16_t cx = cpu_.reg(UC_X86_REG_CX), dx = cpu_.reg(UC_X86_REG_DX);
            const bool set = clock_.set_time(cx >> 8, cx & 0xFF, dx >> 8, dx & 0xFF);
            cpu_.set_reg(UC_X86_REG_AL, set ? 0 : 0xFF);
            return true;
        }
        case 0x3C:
        case 0x3D: {
            std::string name;
            if (!asciiz(cpu_.reg(UC_X86_REG_DS), cpu_.reg(UC_X86_REG_DX), name, error)) return false;
            const std::string device = dos_device(name);
            std::string path;
            if (!device.empty())
                open_device(device);
            else if (reach(name, path, error))
                open_file(path, ax >> 8 == 0x3C);
            return error.empty();
        }
        case 0x3E:
            close_file();
            return true;
        case 0x41:
        case 0x43:
        case 0x56:
        case 0x5A:
        case 0x60:
            return file_service(ax >> 8, error);
        case 0x3F:
        case 0x40:
            if (!buffer_fits(cpu_.reg(UC_X86_REG_DS), cpu_.reg(UC_X86_REG_DX), cpu_.reg(UC_X86_REG_CX),
                             error))
                return false;
            ax >> 8 == 0x3F ? read_file() : write_file();
            return true;
        case 0x48:
            allocate();
            return true;
        case 0x49:
            release();
            return true;
        case 0x4A:
            resize();
            return true;
        case 0x4C:
            exit_with(ax & 0xFF);
            return true;
    }
    char what[64];
    snprintf(what, sizeof what, "int 21h function AX=%04Xh is not provided", ax);
    error = what;
    return false;
}

void dos_kernel::open_file(const std::string &path, bool create) {
    const uint8_t al = cpu_.reg(UC_X86_REG_AL);
    const auto free =
        std::find_if(handles_.begin(), handles_.end(), [](const handle &h) { return h.fd < 0 && !h.device; });
    if (free == handles_.end()) return fail(TOO_MANY);
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return fail(DENIED);
    // The owner's write bit stands for the read-only attribute: refused even to root, as DOS does.
    const bool read_only = exists && !(st.st_mode & S_IWUSR);
    int flags;
    if (create) {
        if (read_only) return fail(DENIED);
        flags = O_RDWR | O_CREAT | O_TRUNC;
    } else {
        if (!exists) return fail(NO_FILE);
        const int access = al & 7;
        if (access > 2) return fail(BAD_ACCESS);
        if (access != 0 && read_only) return fail(DENIED);
        flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    }
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return fail(errno == ENOENT ? NO_FILE : DENIED);
    if (create && (cpu_.reg(UC_X86_REG_CX) & 1)) fchmod(fd, 0444);
    *free = {fd, false};
    ok(free - handles_.begin());
}

// A device opens (or is created) whatever the access asked for, as DOS opens one.
void dos_kernel::open_device(const std::string &device) {
    const auto free =
        std::find_if(handles_.begin(), handles_.end(), [](const handle &h) { return h.fd < 0 && !h.device; });
    if (free == handles_.end()) return fail(TOO_MANY);
    *free = device == "CON" ? handle{-1, true, true} : handle{-1, true, false};
    ok(free - handles_.begin());
}

// The services that name files without opening them, as TABMAKE's runtime calls them.
// A device is no file to them: it has no attributes, is never deleted nor renamed
// (as DOSBox answers them).
bool dos_kernel::file_service(uint8_t ah, std::string &error) {
    const uint16_t ds = cpu_.reg(UC_X86_REG_DS), es = cpu_.reg(UC_X86_REG_ES);
    std::string name, other;
    if (!asciiz(ds, cpu_.reg(ah == 0x60 ? UC_X86_REG_SI : UC_X86_REG_DX), name, error)) return false;
    if (ah == 0x56 && !asciiz(es, cpu_.reg(UC_X86_REG_DI), other, error)) return false;
    if (ah != 0x60 && ah != 0x5A && (!dos_device(name).empty() || !dos_device(other).empty())) {
        fail(ah == 0x43 ? NO_FILE : DENIED);
        return true;
    }
    switch (ah) {
        case 0x41:
            delete_file(name, error);
            break;
        case 0x43:
            if ((cpu_.reg(UC_X86_REG_AX) & 0xFF) != 0) {
                error = "int 21h function 43h: only AL=00h, get attributes, is provided";
                return false;
            }
            attributes(name, error);
            break;
        case 0x56:
            rename_file(name, other, error);
            break;
        case 0x5A:
            if (!buffer_fits(ds, cpu_.reg(UC_X86_REG_DX), name.size() + 13, error)) return false;
            create_unique(linear(ds, cpu_.reg(UC_X86_REG_DX)) + name.size(), name, error);
            break;
        default:
            if (!buffer_fits(es, cpu_.reg(UC_X86_REG_DI), 128, error)) return false;
            truename(name, linear(es, cpu_.reg(UC_X86_REG_DI)), error);
    }
    return error.empty();
}

// A DOS name's host file; false when there is none: then DOS's "path not found", or,
// when the name reaches an output or is ambiguous, nothing done and the run ended.
bool dos_kernel::reach(const std::string &name, std::string &path, std::string &error) {
    if (host_path(name, path, error)) return true;
    if (error.empty()) fail(NO_PATH);
    return false;
}

void dos_kernel::attributes(const std::string &name, std::string &error) {
    std::string path;
    struct stat st;
    if (!reach(name, path, error)) return;
    if (stat(path.c_str(), &st)) return fail(NO_FILE);
    // The owner's write bit stands for the read-only attribute, as in open_file.
    const uint16_t attributes = S_ISDIR(st.st_mode) ? 0x10 : 0x20 | (st.st_mode & S_IWUSR ? 0 : 0x01);
    cpu_.set_reg(UC_X86_REG_CX, attributes);
    ok(attributes);
}

void dos_kernel::delete_file(const std::string &name, std::string &error) {
    std::string path;
    struct stat st;
    if (!reach(name, path, error)) return;
    if (stat(path.c_str(), &st)) return fail(NO_FILE);
    if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR) || unlink(path.c_str())) return fail(DENIED);
    unstage(path);
    ok(0);
}

// As DOS's: never over a file that is there.
void dos_kernel::rename_file(const std::string &from, const std::string &to, std::string &error) {
    std::string old_path, new_path;
    struct stat st;
    if (!reach(from, old_path, error)) return;
    if (!reach(to, new_path, error)) return;
    if (stat(old_path.c_str(), &st) || !S_ISREG(st.st_mode)) return fail(NO_FILE);
    if (!stat(new_path.c_str(), &st) || rename(old_path.c_str(), new_path.c_str())) return fail(DENIED);
    unstage(old_path);
    ok(0);
}

// A new file in the folder (the only one: the folder named must be the drive's own)
// under a name no file there has; the name goes after the folder in the caller's buffer.
void dos_kernel::create_unique(uint32_t at, const std::string &folder, std::string &error) {
    std::string rest = folder;
    if (rest.size() >= 2 && rest[1] == ':') rest = rest.substr(2);
    if (rest == "\\" || rest == ".\\") rest.clear();
    if (!rest.empty()) return fail(NO_PATH);
    const auto free =
        std::find_if(handles_.begin(), handles_.end(), [](const handle &h) { return h.fd < 0 && !h.device; });
    if (free == handles_.end()) return fail(TOO_MANY);
    for (int tries = 0; tries < 1000; tries++) {
        char made[13];
        snprintf(made, sizeof made, "TMP%05X", unsigned(++unique_ & 0xFFFFF));
        std::string path;
        if (!reach(made, path, error)) return;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return fail(DENIED);
        cpu_.poke(at, made, strlen(made) + 1);
        *free = {fd, false};
        staged_.push_back({path, int(free - handles_.begin())});
        return ok(free - handles_.begin());
    }
    fail(DENIED);
}

void dos_kernel::truename(const std::string &name, uint32_t out, std::string &error) {
    std::string path;
    if (!dos_device(name).empty()) {
        const std::string full = "C:/" + dos_device(name);  // as DOS gives a device's
        cpu_.poke(out, full.c_str(), full.size() + 1);
        return ok(0);
    }
    if (!reach(name, path, error)) return;
    const std::string full = "C:\\" + upper(name.size() >= 2 && name[1] == ':' ? name.substr(2) : name);
    cpu_.poke(out, full.c_str(), full.size() + 1);
    ok(0);
}

void dos_kernel::close_file() {
    const uint16_t bx = cpu_.reg(UC_X86_REG_BX);
    if (bx >= handles_.size() || (handles_[bx].fd < 0 && !handles_[bx].device)) return fail(BAD_HANDLE);
    if (!handles_[bx].device) close(handles_[bx].fd);
    handles_[bx] = {};
    for (staged &s : staged_)
        if (s.handle == bx) s.handle = -1;
    ok(0);
}

void dos_kernel::unstage(const std::string &path) {
    staged_.erase(std::remove_if(staged_.begin(), staged_.end(), [&](const staged &s) { return s.path == path; }),
                  staged_.end());
}

bool dos_kernel::staged_closed() const {
    return std::any_of(staged_.begin(), staged_.end(), [](const staged &s) { return s.handle < 0; });
}

std::vector<std::string> dos_kernel::drop_staged() {
    std::vector<std::string> kept;
    for (const staged &s : staged_) {
        if (s.handle < 0) {
            kept.push_back(s.path.substr(s.path.find_last_of('/') + 1));
            continue;
        }
        close(handles_[s.handle].fd);
        handles_[s.handle] = {};
        unlink(s.path.c_str());
    }
    staged_.clear();
    return kept;
}

void dos_kernel::read_file() {
    const uint16_t bx = cpu_.reg(UC_X86_REG_BX), cx = cpu_.reg(UC_X86_REG_CX);
    if (bx >= handles_.size() || (handles_[bx].fd < 0 && !handles_[bx].device)) return fail(BAD_HANDLE);
    const int fd = handles_[bx].console ? 0 : handles_[bx].fd;
    if (fd < 0) return ok(0);  // a null device: at its end
    std::vector<uint8_t> buf(cx);
    ssize_t got = ::read(fd, buf.data(), cx);
    if (got < 0) return fail(DENIED);
    cpu_.poke(linear(cpu_.reg(UC_X86_REG_DS), cpu_.reg(UC_X86_REG_DX)), buf.data(), got);
    ok(got);
}

void dos_kernel::write_file() {
    const uint16_t bx = cpu_.reg(UC_X86_REG_BX), cx = cpu_.reg(UC_X86_REG_CX);
    if (bx >= handles_.size() || (handles_[bx].fd < 0 && !handles_[bx].device)) return fail(BAD_HANDLE);
    const int fd = handles_[bx].console ? console_out_ : handles_[bx].fd;
    if (fd < 0) return ok(cx);  // a null device takes it all
    if (cx == 0) {  // a write of nothing sets the file's end at the position
        if (!handles_[bx].device && ftruncate(fd, lseek(fd, 0, SEEK_CUR))) return fail(DENIED);
        return ok(0);
    }
    std::vector<uint8_t> buf(cx);
    cpu_.peek(linear(cpu_.reg(UC_X86_REG_DS), cpu_.reg(UC_X86_REG_DX)), buf.data(), cx);
    ssize_t put = ::write(fd, buf.data(), cx);
    if (put < 0) return fail(DENIED);
    ok(put);
}

// Each block has a one-paragraph header (the MCB) just below it, as in DOS.
uint16_t dos_kernel::largest_free(uint16_t except) const {
    uint16_t best = 0, from = PSP_SEG - 1;
    for (const block &b : blocks_) {
        if (b.seg == except) continue;
        if (b.seg - 1 > from) best = std::max<uint16_t>(best, b.seg - 1 - from - 1);
        from = std::max<uint16_t>(from, b.seg + b.paras);
    }
    if (top_ > from + 1) best = std::max<uint16_t>(best, top_ - from - 1);
    return best;
}

// 48h: the first free gap that fits, as DOS's default first-fit strategy.
void dos_kernel::allocate() {
    const uint16_t want = cpu_.reg(UC_X86_REG_BX);
    uint16_t from = PSP_SEG - 1;
    for (size_t i = 0; i <= blocks_.size(); i++) {
        const uint16_t to = i < blocks_.size() ? blocks_[i].seg - 1 : top_;
        if (to > from && to - from - 1 >= want) {
            blocks_.insert(blocks_.begin() + i, {uint16_t(from + 1), want});
            return ok(from + 1);
        }
        if (i < blocks_.size()) from = blocks_[i].seg + blocks_[i].paras;
    }
    cpu_.set_reg(UC_X86_REG_BX, largest_free(0));
    fail(NO_MEMORY);
}

void dos_kernel::release() {
    const uint16_t es = cpu_.reg(UC_X86_REG_ES);
    auto b = std::find_if(blocks_.begin(), blocks_.end(), [es](const block &b) { return b.seg == es; });
    if (b == blocks_.end()) return fail(BAD_BLOCK);
    blocks_.erase(b);
    ok(cpu_.reg(UC_X86_REG_AX));
}

void dos_kernel::resize() {
    const uint16_t es = cpu_.reg(UC_X86_REG_ES), want = cpu_.reg(UC_X86_REG_BX);
    auto b = std::find_if(blocks_.begin(), blocks_.end(), [es](const block &b) { return b.seg == es; });
    if (b == blocks_.end()) return fail(BAD_BLOCK);
    const uint16_t limit = b + 1 < blocks_.end() ? (b + 1)->seg - 1 : top_;
    if (uint32_t(es) + want > limit) {
        cpu_.set_reg(UC_X86_REG_BX, limit - es);
        return fail(NO_MEMORY);
    }
    b->paras = want;
    ok(cpu_.reg(UC_X86_REG_AX));
}
