// The master 8259A's interrupt mask register (OCW1) at port 0x21. It remembers the
// values written and how many writes happened with the CPU's interrupts enabled,
// since a read-modify-write of the mask must not be split by an interrupt.
#pragma once
#include <stdint.h>

#include <vector>

namespace machine {

class pic8259 {
   public:
    static constexpr uint16_t MASK_PORT = 0x21;

    explicit pic8259(uint8_t initial_mask = 0xB8) : imr_(initial_mask), initial_(initial_mask) {}

    uint8_t read_mask() const { return imr_; }
    void write_mask(uint8_t value, bool interrupts_enabled);

    uint8_t initial_mask() const { return initial_; }
    const std::vector<uint8_t> &writes() const { return writes_; }  // the first 64
    uint64_t writes_with_interrupts_enabled() const { return unguarded_; }

   private:
    uint8_t imr_ = 0xB8;
    uint8_t initial_ = 0xB8;
    std::vector<uint8_t> writes_;
    uint64_t unguarded_ = 0;
};

}  // namespace machine
