#include "tools/dosrun/cpu.h"

#include <stdexcept>

namespace {
void check(uc_err e, const char *what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}
}  // namespace

real_mode_cpu::real_mode_cpu(bus &b) : bus_(b) {
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "uc_open");
    check(uc_mem_map(uc_, 0, MEMORY, UC_PROT_ALL), "uc_mem_map");
    uc_hook h;
    // A code hook on every instruction: exact counts, and exact addresses inside IN/OUT.
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, (void *)on_code, this, 1, 0), "code hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN, (void *)on_in, this, 1, 0, UC_X86_INS_IN), "in hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN, (void *)on_out, this, 1, 0, UC_X86_INS_OUT), "out hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, (void *)on_intr, this, 1, 0), "interrupt hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, (void *)on_invalid, this, 1, 0), "invalid hook");
}

real_mode_cpu::~real_mode_cpu() { uc_close(uc_); }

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

bool real_mode_cpu::run(uint16_t cs, uint16_t ip, std::string &error) {
    set_reg(UC_X86_REG_CS, cs);
    stopped_ = false;
    fault_.clear();
    // No end address: the run ends only through stop().
    uc_err e = uc_emu_start(uc_, uint64_t(cs) * 16 + ip, MEMORY + 1, 0, 0);
    if (!fault_.empty()) {
        error = fault_;
        return false;
    }
    if (e != UC_ERR_OK) {
        char where[64];
        snprintf(where, sizeof where, " at %04X:%04X after %llu instructions", reg(UC_X86_REG_CS),
                 reg(UC_X86_REG_IP), (unsigned long long)count_);
        error = std::string("CPU stopped: ") + uc_strerror(e) + where;
        return false;
    }
    if (!stopped_) {
        error = "CPU left memory";
        return false;
    }
    return true;
}

void real_mode_cpu::stop() {
    stopped_ = true;
    uc_emu_stop(uc_);
}

void real_mode_cpu::on_code(uc_engine *, uint64_t, uint32_t, void *self) {
    auto *c = static_cast<real_mode_cpu *>(self);
    if (++c->count_ >= c->wake_) {
        c->wake_ = UINT64_MAX;
        c->bus_.wake(c->count_);
    }
}

uint32_t real_mode_cpu::on_in(uc_engine *, uint32_t port, int size, void *self) {
    auto *c = static_cast<real_mode_cpu *>(self);
    uint32_t v = c->bus_.in(port, c->count_);
    if (size > 1) v |= uint32_t(c->bus_.in(port + 1, c->count_)) << 8;
    return v;
}

void real_mode_cpu::on_out(uc_engine *, uint32_t port, int size, uint32_t value, void *self) {
    auto *c = static_cast<real_mode_cpu *>(self);
    c->bus_.out(port, uint8_t(value), c->count_);
    if (size > 1) c->bus_.out(port + 1, uint8_t(value >> 8), c->count_);
}

void real_mode_cpu::on_intr(uc_engine *, uint32_t number, void *self) {
    auto *c = static_cast<real_mode_cpu *>(self);
    c->bus_.interrupt(uint8_t(number), c->count_);
}

bool real_mode_cpu::on_invalid(uc_engine *, void *self) {
    auto *c = static_cast<real_mode_cpu *>(self);
    char where[64];
    snprintf(where, sizeof where, "invalid instruction at %04X:%04X", c->reg(UC_X86_REG_CS),
             c->reg(UC_X86_REG_IP));
    c->fault_ = where;
    return false;
}
