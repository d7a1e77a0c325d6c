// FILL: leaves " A A A..." in the memory the next program is loaded into, from
// the end of our .bss up to our stack, so a runtime that relies on memory
// being zero at start-up shows it.
#include <stdint.h>

extern "C" char __bss_end[];

int main(int, char **) {
    uint32_t at = reinterpret_cast<uintptr_t>(__bss_end), count = (0xFE00 - at) / 2;
    asm volatile("rep stosw" : "+D"(at), "+c"(count) : "a"(0x4120) : "memory");
    return 0;
}
