#include "platform/dos/dos.h"

#include "platform/pc.h"

namespace {
struct regs {
    uint16_t ax, bx, cx, dx, si = 0, di = 0;
};

// The one gate to DOS: int 21h with AX..DX, SI and DI in and out. DS and ES are
// ours, so a near pointer is DS:DX, DS:SI or ES:DI as it stands. Returns the carry flag.
bool int21(regs &r) {
    bool carry;
    asm volatile("int $0x21"
                 : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
                 :
                 : "memory", "cc");
    return carry;
}

// For the services that report failure in the carry flag: AX, or -1.
int call(regs r) { return int21(r) ? -1 : r.ax; }

uint16_t near(const void *p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

int dos_create(const char *name) { return call({0x3C00, 0, 0, near(name)}); }
int dos_open(const char *name, uint8_t access) {
    return call({static_cast<uint16_t>(0x3D00 | access), 0, 0, near(name)});
}
int dos_close(uint16_t handle) { return call({0x3E00, handle, 0, 0}) < 0 ? -1 : 0; }
int dos_read(uint16_t handle, void *buf, uint16_t count) { return call({0x3F00, handle, count, near(buf)}); }
int dos_write(uint16_t handle, const void *buf, uint16_t count) {
    return call({0x4000, handle, count, near(buf)});
}

int dos_delete(const char *name) { return call({0x4100, 0, 0, near(name)}) < 0 ? -1 : 0; }

int dos_attributes(const char *name) {
    regs r{0x4300, 0, 0, near(name)};
    return int21(r) ? -1 : r.cx;
}

int dos_rename(const char *from, const char *to) {
    return call({0x5600, 0, 0, near(from), 0, near(to)}) < 0 ? -1 : 0;
}

int dos_create_unique(char *folder) { return call({0x5A00, 0, 0, near(folder)}); }

int dos_truename(const char *name, char *out) {
    return call({0x6000, 0, 0, 0, near(name), near(out)}) < 0 ? -1 : 0;
}

void dos_exit(uint8_t status) {
    regs r{static_cast<uint16_t>(0x4C00 | status), 0, 0, 0};
    int21(r);
    __builtin_unreachable();
}

// The date and time services leave the carry flag alone; AL says refused.
void _dos_getdate(dosdate_t *date) {
    regs r{0x2A00, 0, 0, 0};
    int21(r);
    date->year = r.cx;
    date->month = r.dx >> 8;
    date->day = r.dx & 0xFF;
    date->dayofweek = r.ax & 0xFF;
}

void _dos_gettime(dostime_t *time) {
    regs r{0x2C00, 0, 0, 0};
    int21(r);
    time->hour = r.cx >> 8;
    time->minute = r.cx & 0xFF;
    time->second = r.dx >> 8;
    time->hsecond = r.dx & 0xFF;
}

int _dos_setdate(const dosdate_t *date) {
    regs r{0x2B00, 0, date->year, static_cast<uint16_t>(date->month << 8 | date->day)};
    int21(r);
    return (r.ax & 0xFF) ? -1 : 0;
}

int _dos_settime(const dostime_t *time) {
    regs r{0x2D00, 0, static_cast<uint16_t>(time->hour << 8 | time->minute),
           static_cast<uint16_t>(time->second << 8 | time->hsecond)};
    int21(r);
    return (r.ax & 0xFF) ? -1 : 0;
}
