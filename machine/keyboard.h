// The BIOS keyboard shift-state byte at 0040:0017 as the keyboard handler keeps it:
// bits 0..3 right Shift, left Shift, Ctrl, Alt held; bits 4..7 the Scroll, Num, Caps
// Lock and Insert toggles. A scripted key goes down once the clock has made so many edges.
#pragma once
#include <stdint.h>

namespace machine {

class bios_keyboard {
   public:
    static constexpr uint8_t RIGHT_SHIFT = 0x01, LEFT_SHIFT = 0x02, CTRL = 0x04, ALT = 0x08;
    static constexpr uint8_t SCROLL_LOCK = 0x10, NUM_LOCK = 0x20, CAPS_LOCK = 0x40, INSERT = 0x80;

    bios_keyboard() = default;
    // keys held from edge number after_edges on (0: from the start); locks always on.
    bios_keyboard(uint8_t locks, uint8_t keys, uint64_t after_edges)
        : locks_(locks), keys_(keys), after_edges_(after_edges) {}

    uint8_t shift_state(uint64_t edges) const {
        return locks_ | pressed_ | (edges >= after_edges_ ? keys_ : 0);
    }
    void press(uint8_t keys) { pressed_ |= keys; }

   private:
    uint8_t locks_ = 0;
    uint8_t keys_ = 0;
    uint64_t after_edges_ = 0;
    uint8_t pressed_ = 0;
};

}  // namespace machine
