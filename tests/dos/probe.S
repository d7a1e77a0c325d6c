# A .COM program that looks at what it was started with and writes it to PROBE.OUT,
# so the harness's loader and DOS services can be checked from the host. With an
# argument it does one thing the harness must refuse: i (int 10h), s (int 21h AH=99h),
# h (hang), j (jump past its end, into memory it did not load).
    .code16
    .text
    .globl _start
_start:
    mov %ax, regs+0
    mov %bx, regs+2
    mov %cx, regs+4
    mov %dx, regs+6
    mov %si, regs+8
    mov %di, regs+10
    mov %bp, regs+12
    mov %sp, regs+14
    mov %cs, regs+16
    mov %ds, regs+18
    mov %es, regs+20
    mov %ss, regs+22
    pushf
    pop regs+24
    mov %sp, %bx
    mov (%bx), %ax
    mov %ax, regs+26            # the word a near return would pop

    mov 0x82, %al               # first character of the first argument
    cmp $'i', %al
    je bad_int
    cmp $'s', %al
    je bad_service
    cmp $'h', %al
    je hang
    cmp $'j', %al
    je end + 16

    cld                         # PSP, environment, the memory past the program
    mov $0, %si
    mov $psp, %di
    mov $256, %cx
    rep movsb
    push %ds
    mov 0x2C, %ds
    mov $0, %si
    mov $128, %cx
    rep movsb
    pop %ds
    mov $end, %si
    mov $16, %cx
    rep movsb

    mov $mem, %di               # memory services, each: flags, AX, BX
    mov $0x4800, %ax            # everything is the program's: fails, BX = 0
    mov $0xFFFF, %bx
    call dos
    mov $0x4A00, %ax            # shrink to 64 KiB
    mov $0x1000, %bx
    call dos
    mov $0x4800, %ax            # now there is room
    mov $0x0100, %bx
    call dos
    mov %ax, %dx
    mov $0x4800, %ax            # the largest block left
    mov $0xFFFF, %bx
    call dos
    mov $0x4900, %ax            # free the 256 paragraphs
    mov %dx, %es
    call dos
    push %ds
    pop %es
    mov $0x4A00, %ax            # grow back: all but the MCB's paragraph... all
    mov $0xFFFF, %bx
    call dos

    mov $0x3C00, %ax            # write it all out
    xor %cx, %cx
    mov $name, %dx
    int $0x21
    mov %ax, %bx
    mov $0x4000, %ax
    mov $regs, %dx
    mov $dump_end - regs, %cx
    int $0x21
    mov $0x3E00, %ax
    int $0x21
    mov $0x4C2A, %ax
    int $0x21

dos:                            # int 21h, recording flags, AX and BX at DI
    int $0x21
    pushf
    pop %cx
    and $1, %cx
    mov %cx, (%di)
    mov %ax, 2(%di)
    mov %bx, 4(%di)
    add $6, %di
    ret

bad_int:
    int $0x10
    jmp .
bad_service:
    mov $0x9900, %ax
    int $0x21
    jmp .
hang:
    jmp hang

name: .asciz "PROBE.OUT"
regs: .fill 28, 1, 0
psp: .fill 256, 1, 0
env: .fill 128, 1, 0
past: .fill 16, 1, 0
mem: .fill 36, 1, 0
dump_end:
end:
