/* A .COM program: one segment, loaded at offset 100h after the PSP. Linked to
   ELF (for the disassembly), then copied out as the binary from 100h on. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)
SECTIONS {
    psp_of_program = 0;
    /* Paragraphs of memory a program needs above its segment: the playback buffer's
       32 KiB; a program that keeps more there is linked with its own figure. */
    PROVIDE(dos_paragraphs_above = 0x0800);
    . = 0x100;
    .text : { KEEP(*(.start)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .init_array : { *(.init_array*) *(.ctors*) }
    ASSERT(SIZEOF(.init_array) == 0, "start-up runs no static constructors")
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*) *(COMMON)
        __bss_end = .;
    }
    /* The stack starts at FFF0h and grows down toward .bss. */
    ASSERT(__bss_end <= 0xE000, "code, data and .bss leave under 8 KiB for the stack")
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
