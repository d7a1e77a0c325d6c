// Where the work area goes: the 288 KiB above the program's 64 KiB segment, which
// must lie inside the memory DOS gave the program (PSP:02h is its end).
#include "platform/work.h"

uint16_t work_segment;

bool work_open() {
    constexpr uint16_t SEGMENT = 0x1000, AREA = WORK_CODES + 0x0800;  // paragraphs
    uint16_t ours, top;
    asm("movw %%cs, %w0" : "=r"(ours));
    asm("movw 2, %w0" : "=r"(top));  // DS is the PSP's segment
    if (ours > 0xFFFF - SEGMENT - AREA || ours + SEGMENT + AREA > top) return false;
    work_segment = ours + SEGMENT;
    return true;
}
