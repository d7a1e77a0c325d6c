// The MC146818 real-time clock behind index port 0x70 and data port 0x71, in BCD,
// 24-hour mode. It counts whole seconds from its start registers with the time handed
// in; register 10 bit 7 (UIP) can be held set for the first K reads, after which the
// pending update has happened and the registers show the next second.
#pragma once
#include <stdint.h>

namespace machine {

// The six time registers as they read, BCD (any byte allowed, for tests of bad values).
struct rtc_registers {
    uint8_t seconds = 0, minutes = 0, hours = 0, date = 0x01, month = 0x01, year = 0x80;
};

class mc146818 {
   public:
    static constexpr uint16_t INDEX_PORT = 0x70, DATA_PORT = 0x71;
    static constexpr uint8_t REG_A = 10, REG_B = 11, REG_C = 12, REG_D = 13;
    static constexpr uint8_t UIP = 0x80;
    static constexpr uint8_t REG_A_DIVIDER = 0x26;  // 32.768 kHz time base, 1024 Hz rate
    static constexpr uint8_t REG_B_24H = 0x02;      // 24-hour, BCD, no interrupts
    static constexpr uint8_t REG_D_VRT = 0x80;      // battery good

    mc146818() = default;
    // uip_reads: reads of register 10 that show an update in progress; the update lands
    // at the last of them.
    mc146818(rtc_registers start, uint32_t uip_reads, uint64_t ticks_per_second);

    void select(uint8_t value) { index_ = value & 0x7F; }  // bit 7 is the NMI mask
    uint8_t read(uint64_t now);
    void write(uint8_t value, uint64_t now);

   private:
    void catch_up(uint64_t now);
    void tick_second();

    uint8_t index_ = 0x0D;
    uint8_t ram_[64] = {};
    uint32_t uip_reads_left_ = 0;
    uint64_t ticks_per_second_ = 1;
    uint64_t seconds_counted_ = 0;  // whole seconds of time handed in, already applied
};

}  // namespace machine
