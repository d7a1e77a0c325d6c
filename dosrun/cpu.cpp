#include "dosrun/cpu.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "common/host_time.h"

namespace {
const real_mode_cpu *running = nullptr;  // the CPU inside uc_emu_start, for on_crash
int crash_status = 0;
void (*crash_sent)(int) = nullptr;  // a fault's signal that another process sent

void check(uc_err e, const char *what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

constexpr uint16_t MSW_EM = 0x0004;  // CR0.EM: x87 instructions trap to interrupt 7
constexpr uint8_t NM = 7;            // device not available: x87 instruction with EM set
constexpr uint8_t PUSHF = 0x9C;

const struct {
    cpu_model model;
    const char *name;
} MODELS[] = {{cpu_model::i8086, "8086"},
              {cpu_model::i286, "286"},
              {cpu_model::i386, "386"},
              {cpu_model::i386_em_clear, "386-em-clear"},
              {cpu_model::i386_387, "386+387"}};

bool is_x87(uint8_t opcode) { return opcode >= 0xD8 && opcode <= 0xDF; }

// Prefixes the 8086 and the 286 share with the 386; the others are the 386's own.
bool is_old_prefix(uint8_t b) {
    return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0xF0 || b == 0xF2 || b == 0xF3;
}

// What the instruction in code[0..size) is that an 8086 or 286 does not have, or null.
// Sets pushf when it is a PUSHF.
const char *lacked(cpu_model m, const uint8_t *code, uint32_t size, bool &pushf) {
    uint32_t i = 0;
    while (i < size && is_old_prefix(code[i])) i++;
    pushf = false;
    if (i >= size) return nullptr;
    const uint8_t op = code[i], next = i + 1 < size ? code[i + 1] : 0;
    switch (op) {
        case 0x64:
        case 0x65:
            return "FS or GS segment prefix";
        case 0x66:
            return "operand-size prefix";
        case 0x67:
            return "address-size prefix";
        case 0x8C:
        case 0x8E:
            if ((next >> 3 & 7) >= 4) return "FS or GS register";
            break;
        case 0x0F:
            if (m == cpu_model::i8086) return "two-byte instruction";
            // The 286's own: 0F 00..03 (descriptor tables, MSW, LAR, LSL), 05 LOADALL, 06 CLTS.
            if (next > 0x06 || next == 0x04) return "386 instruction";
            break;
        case PUSHF:
            pushf = true;
            break;
    }
    if (is_x87(op)) return "coprocessor for the x87 instruction";
    // 60h..6Fh, C0h, C1h, C8h, C9h: the 186's additions, which an 8086 runs as other instructions.
    if (m == cpu_model::i8086 &&
        ((op >= 0x60 && op <= 0x6F) || op == 0xC0 || op == 0xC1 || op == 0xC8 || op == 0xC9))
        return "186 or 286 instruction";
    return nullptr;
}
}  // namespace

const char *cpu_model_name(cpu_model m) {
    for (const auto &e : MODELS)
        if (e.model == m) return e.name;
    return "?";
}

bool cpu_model_from(const std::string &name, cpu_model &m) {
    for (const auto &e : MODELS)
        if (name == e.name) {
            m = e.model;
            return true;
        }
    return false;
}

real_mode_cpu::real_mode_cpu(bus &b, cpu_model model) : bus_(b), model_(model) {
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "uc_open");
    check(uc_mem_map(uc_, 0, MEMORY, UC_PROT_ALL), "uc_mem_map");
    if (model_ < cpu_model::i386_em_clear) set_em();
    uc_hook h;
    // A code hook on every instruction: exact counts, and exact addresses inside IN/OUT.
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, (void *)on_code, this, 1, 0), "code hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN, (void *)on_in, this, 1, 0, UC_X86_INS_IN), "in hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN, (void *)on_out, this, 1, 0, UC_X86_INS_OUT), "out hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, (void *)on_intr, this, 1, 0), "interrupt hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, (void *)on_invalid, this, 1, 0), "invalid hook");
    if (model_ == cpu_model::i386_em_clear)
        check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, (void *)on_write, this, 1, 0), "write hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, (void *)on_unmapped, this, 1, 0), "memory hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_EDGE_GENERATED, (void *)on_edge, this, 1, 0), "translation hook");
}

volatile sig_atomic_t real_mode_cpu::nudged_ = 0;

real_mode_cpu::~real_mode_cpu() { uc_close(uc_); }

// CR0.EM as the BIOS of a machine without a coprocessor sets it. Unicorn 2.0.1 stores
// a CR0 given to uc_reg_write without the flags its x87 translation looks at (SMSW
// would show EM, FNINIT would not trap), so the CPU runs LMSW itself, before any hook.
void real_mode_cpu::set_em() {
    const uint8_t lmsw_ax[] = {0x0F, 0x01, 0xF0};
    poke(0, lmsw_ax, sizeof lmsw_ax);
    set_reg(UC_X86_REG_CS, 0);
    set_reg(UC_X86_REG_AX, MSW_EM);
    check(uc_emu_start(uc_, 0, sizeof lmsw_ax, 0, 0), "setting CR0.EM");
    const uint8_t zero[sizeof lmsw_ax] = {};
    poke(0, zero, sizeof zero);
}

// Ends the run: "the 286 has no <what>: 0F B6 C0 at 1000:0178".
void real_mode_cpu::fault(const std::string &what, const uint8_t *code, uint32_t size) {
    const std::string name = cpu_model_name(model_);
    std::string text = "the " + name.substr(0, name.find('-')) + " has no " + what + ":";
    char part[64];
    for (uint32_t i = 0; i < size; i++) {
        snprintf(part, sizeof part, " %02X", code[i]);
        text += part;
    }
    snprintf(part, sizeof part, " at %04X:%04X", reg(UC_X86_REG_CS), reg(UC_X86_REG_IP));
    fault_ = text + part;
    uc_emu_stop(uc_);
}

// Before each instruction on the 8086 and 286 models: the FLAGS image the PUSHF before
// left, as that CPU leaves it, and the end of the run at an instruction it lacks.
bool real_mode_cpu::as_older_cpu(uint64_t address, uint32_t size) {
    if (pushf_ran_) {
        const uint32_t top = reg(UC_X86_REG_SS) * 16 + reg(UC_X86_REG_SP);
        const uint16_t flags = word(top);
        set_word(top, model_ == cpu_model::i8086 ? flags | 0xF000 : flags & 0x0FFF);
    }
    // Unicorn's size is its own decoding's (an x87 instruction that traps counts 1 byte):
    // the bytes themselves are read, as many as an instruction can have.
    uint8_t code[15];
    const uint32_t have = std::min<uint64_t>(sizeof code, MEMORY - address);
    if (uc_mem_read(uc_, address, code, have) != UC_ERR_OK) return true;
    const char *missing = lacked(model_, code, have, pushf_ran_);
    if (!missing) return true;
    fault(missing, code, std::min<uint32_t>(std::max<uint32_t>(size, 2), have));
    return false;
}

// Before each instruction on a 386 without a coprocessor whose EM is clear. The
// no-wait control instructions reach no chip: what Unicorn's x87 stored for the one
// before (a word in memory, or AX) is put back as it was. Any other x87 instruction
// ends the run. (Unicorn 2.0.1 ignores an IP written in a code hook, so the
// instruction runs and its result is undone instead of skipped.)
bool real_mode_cpu::as_386_without_387(uint64_t address, uint32_t size) {
    if (undo_ax_) set_reg(UC_X86_REG_AX, ax_before_);
    if (undo_store_ && store_size_) poke(store_at_, store_before_, store_size_);
    undo_ax_ = undo_store_ = false;
    store_size_ = 0;

    uint8_t code[15];
    const uint32_t have = std::min<uint64_t>(std::min<uint32_t>(size, sizeof code), MEMORY - address);
    if (uc_mem_read(uc_, address, code, have) != UC_ERR_OK) return true;
    uint32_t i = 0;
    while (i + 1 < have && (is_old_prefix(code[i]) || code[i] == 0x66 || code[i] == 0x67)) i++;
    if (!is_x87(code[i])) return true;
    const uint8_t op = code[i], modrm = i + 1 < have ? code[i + 1] : 0, reg_field = modrm >> 3 & 7;
    const bool memory = modrm < 0xC0;
    if (op == 0xDB && (modrm == 0xE3 || modrm == 0xE2)) return true;  // FNINIT, FNCLEX: nothing to see
    if (op == 0xDF && modrm == 0xE0) {                                // FNSTSW AX
        undo_ax_ = true;
        ax_before_ = uint16_t(reg(UC_X86_REG_AX));
        return true;
    }
    if ((op == 0xDD || op == 0xD9) && memory && reg_field == 7) {  // FNSTSW, FNSTCW to memory
        undo_store_ = true;
        return true;
    }
    fault("coprocessor (CR0.EM is clear) for the x87 instruction", code, have);
    return false;
}

// The store of an instruction whose store is to be undone: what was there before.
void real_mode_cpu::on_write(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *self) {
    auto *c = static_cast<real_mode_cpu *>(self);
    if (!c->undo_store_ || c->store_size_ || size <= 0 || size_t(size) > sizeof c->store_before_ ||
        address + size > MEMORY)
        return;
    c->store_at_ = uint32_t(address);
    c->store_size_ = uint32_t(size);
    c->peek(c->store_at_, c->store_before_, c->store_size_);
}

// Interrupt 7 from an x87 instruction, on a model without a coprocessor.
bool real_mode_cpu::coprocessor_fault() {
    uint8_t code[4];
    const uint32_t at = reg(UC_X86_REG_CS) * 16 + reg(UC_X86_REG_IP);
    if (uc_mem_read(uc_, at, code, sizeof code) != UC_ERR_OK) return false;
    uint32_t i = 0;
    while (i + 1 < sizeof code && (is_old_prefix(code[i]) || code[i] == 0x66 || code[i] == 0x67)) i++;
    if (!is_x87(code[i])) return false;
    fault("coprocessor (CR0.EM is set) for the x87 instruction", code, i + 2);
    return true;
}

void real_mode_cpu::poke(uint32_t linear, const void *bytes, size_t size) {
    check(uc_mem_write(uc_, linear, bytes, size), "memory write");
}

void real_mode_cpu::peek(uint32_t linear, void *bytes, size_t size) const {
    check(uc_mem_read(uc_, linear, bytes, size), "memory read");
}

uint8_t real_mode_cpu::byte(uint32_t linear) const {
    uint8_t v;
    peek(linear, &v, 1);
    return v;
}

uint16_t real_mode_cpu::word(uint32_t linear) const { return byte(linear) | byte(linear + 1) << 8; }

void real_mode_cpu::set_word(uint32_t linear, uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    poke(linear, b, 2);
}

uint32_t real_mode_cpu::reg(int id) const {
    uint32_t v = 0;
    check(uc_reg_read(uc_, id, &v), "register read");
    return v;
}

void real_mode_cpu::set_reg(int id, uint32_t value) {
    check(uc_reg_write(uc_, id, &value), "register write");
}

void real_mode_cpu::set_carry(bool on) {
    set_reg(UC_X86_REG_EFLAGS, (reg(UC_X86_REG_EFLAGS) & ~1u) | (on ? 1 : 0));
}

std::string real_mode_cpu::where() const {
    char at[16];
    snprintf(at, sizeof at, "%04X:%04X", reg(UC_X86_REG_CS), reg(UC_X86_REG_IP));
    return at;
}

std::string real_mode_cpu::at() const {
    return " (next instruction " + where() + ", instruction count " + std::to_string(count_) + ")";
}

void real_mode_cpu::end_on_crash(int status, void (*sent)(int)) {
    crash_status = status;
    crash_sent = sent;
}

// While the emulator runs (and only then, so that a fault elsewhere stays the sanitizers').
struct real_mode_cpu::crash_guard {
    static constexpr int SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
    struct sigaction old[std::size(SIGNALS)];
    bool on = crash_status != 0;
    explicit crash_guard(const real_mode_cpu *cpu) {
        running = cpu;
        if (!on) return;
        struct sigaction a = {};
        a.sa_sigaction = on_crash;
        a.sa_flags = SA_SIGINFO;
        sigemptyset(&a.sa_mask);
        for (size_t i = 0; i < std::size(SIGNALS); i++) sigaction(SIGNALS[i], &a, &old[i]);
    }
    ~crash_guard() {
        if (on)
            for (size_t i = 0; i < std::size(SIGNALS); i++) sigaction(SIGNALS[i], &old[i], nullptr);
        running = nullptr;
    }
};

// Unicorn 2.0.1 also aborts ("tcg fatal error") translating some encodings that a CPU
// rejects with #UD, such as a far call through a register (FF /3, mod 3) or LOCK on a
// string instruction. Nothing is left to run on, so this says where and ends the process;
// the registers are plain reads of the CPU state, which the failure leaves alone.
void real_mode_cpu::on_crash(int number, siginfo_t *info, void *) {
    // From kill or sigqueue of another process: no fault of the emulator's.
    if (info && info->si_code <= 0 && info->si_pid != getpid() && crash_sent) return crash_sent(number);
    const char *name = number == SIGSEGV  ? "SIGSEGV"
                       : number == SIGBUS ? "SIGBUS"
                       : number == SIGILL ? "SIGILL"
                       : number == SIGFPE ? "SIGFPE"
                                          : "SIGABRT";
    uint32_t cs = 0, ip = 0;
    uint64_t count = 0;
    if (running) {
        uc_reg_read(running->uc_, UC_X86_REG_CS, &cs);
        uc_reg_read(running->uc_, UC_X86_REG_IP, &ip);
        count = running->count_;
    }
    char msg[256];
    const int n = snprintf(msg, sizeof msg,
                           "dosrun: the CPU emulator (Unicorn) failed with %s on the program's code "
                           "(next instruction %04X:%04X, instruction count %llu)\n",
                           name, unsigned(cs), unsigned(ip), (unsigned long long)count);
    if (n > 0 && write(2, msg, std::min<size_t>(n, sizeof msg - 1)) < 0) {
    }
    _exit(crash_status);
}

bool real_mode_cpu::run(uint16_t cs, uint16_t ip, std::string &error) {
    const crash_guard guard(this);
    set_reg(UC_X86_REG_CS, cs);
    stopped_ = false;
    pushf_ran_ = false;
    fault_.clear();
    // No end address: the run ends only through stop().
    uint64_t from = uint64_t(cs) * 16 + ip;
    checked_at_ = host_time::monotonic_s();
    for (;;) {
        flush_ = false;
        const uc_err e = uc_emu_start(uc_, from, MEMORY + 1, 0, 0);
        if (!fault_.empty()) {
            error = fault_;
            return false;
        }
        if (e != UC_ERR_OK) {
            error = std::string("the CPU stopped: ") + uc_strerror(e) + at();
            return false;
        }
        if (stopped_) return true;
        if (!flush_) {
            error = unexpected_stop();
            return false;
        }
        // Going on from CS:IP as real mode finds it is right only in real mode.
        if (reg(UC_X86_REG_CR0) & 1) {
            error = "the program switched the CPU to protected mode, which this PC does not provide" + at();
            return false;
        }
        check(uc_ctl_flush_tlb(uc_), "translation flush");  // 2.0.1's name for a flush of the blocks
        edges_ = 0;
        slow_ = 0;
        // The instruction it stopped before has been counted and is counted again when it runs.
        count_--;
        from = uint64_t(reg(UC_X86_REG_CS)) * 16 + reg(UC_X86_REG_IP);
    }
}

// Unicorn returns without a fault or a stop only after a HLT: with no interrupt to wake
// the CPU (the timer is the program's to mask, and nothing here raises one), it stays halted.
std::string real_mode_cpu::unexpected_stop() const {
    static const uint8_t prefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
    uint8_t op = 0;
    for (uint64_t a = last_; a < last_ + 15 && a < MEMORY; a++) {
        op = byte(a);
        if (std::find(std::begin(prefixes), std::end(prefixes), op) == std::end(prefixes)) break;
    }
    if (op == 0xF4) return "the program halted the CPU (HLT) with no interrupt to wake it" + at();
    return "the CPU stopped for no reason the harness knows" + at();
}

void real_mode_cpu::stop() {
    stopped_ = true;
    uc_emu_stop(uc_);
}

void real_mode_cpu::fail(const std::string &what) {
    if (fault_.empty()) fault_ = what + at();
    stop();
}

// Exceptions must not unwind through Unicorn's C frames: a fault of the bus becomes the CPU's.
template <typename F>
void real_mode_cpu::guarded(F &&body) {
    try {
        body();
    } catch (const std::exception &e) {
        fail(e.what());
    }
}

void real_mode_cpu::event() {
    if (nudged_ || count_ >= wake_) {
        nudged_ = 0;
        if (count_ >= wake_) wake_ = UINT64_MAX;
        guarded([&] { bus_.wake(count_); });
    }
    if (count_ >= check_at_) {
        const double now = host_time::monotonic_s();
        if ((now - checked_at_) * SLOW_RATE > double(count_ - (check_at_ - CHECK_EVERY)))
            slow_ += now - checked_at_;
        checked_at_ = now;
        check_at_ = count_ + CHECK_EVERY;
        // Real mode is all this PC runs: going on in protected mode would run the program wrong.
        if (reg(UC_X86_REG_CR0) & 1)
            fail("the program switched the CPU to protected mode, which this PC does not provide");
    }
    if (!stopped_ && (edges_ >= FLUSH_EDGES || slow_ >= FLUSH_SECONDS)) {
        flush_ = true;
        uc_emu_stop(uc_);
    }
    next_ = std::min(wake_, check_at_);
}

void real_mode_cpu::on_code(uc_engine *, uint64_t address, uint32_t size, void *self) {
    auto *c = static_cast<real_mode_cpu *>(self);
    c->last_ = address;
    ++c->count_;
    if (c->model_ < cpu_model::i386 && !c->as_older_cpu(address, size)) return;
    if (c->model_ == cpu_model::i386_em_clear && !c->as_386_without_387(address, size)) return;
    if (c->count_ >= c->next_ || nudged_) c->event();
}

uint32_t real_mode_cpu::on_in(uc_engine *, uint32_t port, int size, void *self) {
    auto *c = static_cast<real_mode_cpu *>(self);
    uint32_t v = 0xFFFFFFFF;
    c->guarded([&] {
        v = c->bus_.in(port, c->count_);
        if (size > 1) v |= uint32_t(c->bus_.in(port + 1, c->count_)) << 8;
    });
    return v;
}

void real_mode_cpu::on_out(uc_engine *, uint32_t port, int size, uint32_t value, void *self) {
    auto *c = static_cast<real_mode_cpu *>(self);
    c->guarded([&] {
        c->bus_.out(port, uint8_t(value), c->count_);
        if (size > 1) c->bus_.out(port + 1, uint8_t(value >> 8), c->count_);
    });
}

void real_mode_cpu::on_intr(uc_engine *, uint32_t number, void *self) {
    auto *c = static_cast<real_mode_cpu *>(self);
    if (number == NM && c->model_ < cpu_model::i386_em_clear && c->coprocessor_fault()) return;
    c->guarded([&] { c->bus_.interrupt(uint8_t(number), c->count_); });
}

bool real_mode_cpu::on_invalid(uc_engine *, void *self) {
    auto *c = static_cast<real_mode_cpu *>(self);
    c->guarded([&] { c->fail("invalid instruction"); });
    return false;
}

// Called while a block is translated: nothing may stop the CPU here, so the flush waits
// for the next instruction.
void real_mode_cpu::on_edge(uc_engine *, uc_tb *, uc_tb *, void *self) {
    auto *c = static_cast<real_mode_cpu *>(self);
    if (++c->edges_ >= FLUSH_EDGES) c->next_ = 0;
}

// Real mode reaches 64 KiB - 16 bytes past 1 MiB (FFFF:FFFF); this PC has no memory there.
bool real_mode_cpu::on_unmapped(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                                void *self) {
    auto *c = static_cast<real_mode_cpu *>(self);
    char msg[128];
    if (type == UC_MEM_FETCH_UNMAPPED)
        snprintf(msg, sizeof msg,
                 "the program ran into memory past 1 MiB (linear address %05llXh), where there is none",
                 (unsigned long long)address);
    else
        snprintf(msg, sizeof msg,
                 "the program %s %d byte%s at linear address %05llXh, past 1 MiB where there is no memory",
                 type == UC_MEM_WRITE_UNMAPPED ? "wrote" : "read", size, size == 1 ? "" : "s",
                 (unsigned long long)address);
    c->guarded([&] { c->fail(msg); });
    return false;
}
