# Start-up of a .COM program. DOS enters at 100h with CS = DS = ES = SS = the
# PSP's segment. Our segment is all 64 KiB of it; the 32 KiB above it is the
# player's playback buffer, so both must lie inside the memory DOS gave us (and
# the sweep player's 64 KiB schedule above that, or the fine player's buffer of
# 64 KiB: dos_paragraphs_above, com.ld).
# Assembled three times: with NEEDS_X87 for the programs that compute in floating
# point; for TABMAKE also with X87_DOUBLE (the x87 rounds every result to double, as
# the Linux build's arithmetic does), QUOTED_ARGS (a formula in quotes is one word) and
# MAKER_MEMORY (too little memory is said in TABMAKE's words, which name what it needs).
#ifdef MAKER_MEMORY
#include "maker/memory.h"
#endif

    .section .start, "ax"
    .globl _start

# The CPU test comes first, in plain 8086 code: everything after it (.code16gcc,
# FS, ESP) is 386 code, which an 8086 or 286 would run as something else.
    .code16
_start:
    cld
    pushf                           # FLAGS as DOS left them, restored below
    pop %bx
    mov %bx, %ax
    and $0x0FFF, %ax                # an 8086 reads bits 12..15 as 1 whatever is written
    push %ax
    popf
    pushf
    pop %ax
    and $0xF000, %ax
    cmp $0xF000, %ax
    je not_386
    mov %bx, %ax
    or $0x7000, %ax                 # IOPL and NT: a 286 in real mode reads them as 0
    push %ax
    popf
    pushf
    pop %ax
    push %bx
    popf
    test $0x7000, %ax
    jz not_386

    .code16gcc
    movw %cs, %ax
    addw $0x1000, %ax               # playback buffer segment: right above ours
    jc short_of_memory
    movw %ax, %fs
    addw $dos_paragraphs_above, %ax # the buffer, and whatever else the program keeps there
    jc short_of_memory
    cmpw %ax, 2                     # PSP:02h, first paragraph past our memory
    jb short_of_memory
    movl $0xFFF0, %esp              # the high half of ESP must be 0
    movw $0x0040, %ax               # BIOS data area, for the shift-state byte
    movw %ax, %gs

    movw $__bss_start, %di          # the binary leaves .bss out
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
#ifdef NEEDS_X87
    calll dos_need_x87              # returns with the x87 initialised, or ends the program
#ifdef X87_DOUBLE
    fldcw x87_double                # precision control 53 bits
#endif
#endif

#ifdef QUOTED_ARGS
    calll dos_args_quoted
#else
    calll dos_args                  # argc in EAX, argv in dos_argv
#endif
    pushl $dos_argv
    pushl %eax
    calll main
    pushl %eax
    calll exit

# The statuses of start-up: 8 is DOS's own code for too little memory; 9 (no 386)
# and 10 (no coprocessor, dos_need_x87) follow it. All stand apart from the
# programs' own 0, 1, 2 and 255.
short_of_memory:
    movw $short_message, %dx
    movw $short_message_end - short_message, %cx
    movw $0x4C08, %si
    jmp refuse

    .code16
not_386:
    mov $old_cpu_message, %dx
    mov $old_cpu_message_end - old_cpu_message, %cx
    mov $0x4C09, %si

# DX, CX: the message; SI: 4Ch and the status. Only 8086 instructions.
refuse:
    mov $0x40, %ah
    mov $1, %bx                     # standard output
    int $0x21
    mov %si, %ax
    int $0x21

# The messages are data: the code section holds instructions alone, so its disassembly is exact.
    .section .rodata
#ifdef X87_DOUBLE
# FNINIT's 037Fh (all exceptions masked, round to nearest) with precision control
# 10b: every add, subtract, multiply, divide and square root rounds to 53 bits.
x87_double:
    .word 0x027F
#endif
short_message:
#ifdef MAKER_MEMORY
    .ascii "TABMAKE: " TABMAKE_NO_MEMORY "\r\n"
#else
    .ascii "\r\nNot enough memory\r\n"
#endif
short_message_end:
old_cpu_message:
    .ascii "This program needs a 386 or later\r\n"
old_cpu_message_end:
    .section .note.GNU-stack, "", @progbits
