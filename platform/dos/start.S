# Start-up of a .COM program. DOS enters at 100h with CS = DS = ES = SS = the
# PSP's segment. Our segment is all 64 KiB of it; the 32 KiB above it is the
# player's playback buffer, so both must lie inside the memory DOS gave us.
    .code16gcc
    .section .start, "ax"
    .globl _start
_start:
    cld
    movw %cs, %ax
    addw $0x1000, %ax               # playback buffer segment: right above ours
    jc short_of_memory
    movw %ax, %fs
    addw $0x0800, %ax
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
    fninit

    calll dos_args                  # argc in EAX, argv in dos_argv
    pushl $dos_argv
    pushl %eax
    calll main
    pushl %eax
    calll exit

# Status 8, DOS's own code for too little memory: apart from every status the
# programs give themselves.
short_of_memory:
    movb $0x40, %ah
    movw $1, %bx
    movw $short_message_end - short_message, %cx
    movw $short_message, %dx
    int $0x21
    movw $0x4C08, %ax
    int $0x21

short_message:
    .ascii "\r\nNot enough memory\r\n"
short_message_end:
    .section .note.GNU-stack, "", @progbits
