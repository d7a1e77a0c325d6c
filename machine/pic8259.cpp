#include "machine/pic8259.h"

namespace machine {

void pic8259::write_mask(uint8_t value, bool interrupts_enabled) {
    imr_ = value;
    if (writes_.size() < 64) writes_.push_back(value);
    if (interrupts_enabled) unguarded_++;
}

}  // namespace machine
