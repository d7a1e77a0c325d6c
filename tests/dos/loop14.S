# The shortest output loop the player's design allows, 14 instructions a pass, on
# LPT1 with increment 1: a known figure for the benchmark to measure.
    .code16
    .text
    .globl _start
_start:
    mov $0x0040, %ax            # BIOS data area
    mov %ax, %gs
    mov %cs, %ax
    add $0x1000, %ax            # any 32 KiB will do as the buffer
    mov %ax, %fs
    mov $0x379, %dx             # status register
    xor %bx, %bx
    mov $1, %si
low:
    in (%dx), %al
    test %al, %al
    js low
high:
    in (%dx), %al
    test %al, %al
    jns high
    mov %fs:(%bx), %al
    dec %dx                     # data register
    out %al, (%dx)
    inc %dx
    add %si, %bx
    and $0x7FFF, %bx
    testb $0x0F, %gs:0x17       # Shift, Ctrl, Alt
    jz low
    mov $0x4C00, %ax
    int $0x21
