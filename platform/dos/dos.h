// The DOS services the runtime uses, one wrapper each. This is the whole list;
// nothing else in the DOS build calls DOS or the BIOS:
//
//   int 21h AH=2Ah  get date          _dos_getdate
//   int 21h AH=2Bh  set date          _dos_setdate    AL=FFh: refused
//   int 21h AH=2Ch  get time          _dos_gettime
//   int 21h AH=2Dh  set time          _dos_settime    AL=FFh: refused
//   int 21h AH=3Ch  create (CX=0)     dos_create      CF: failed
//   int 21h AH=3Dh  open, AL=access   dos_open        CF: failed
//   int 21h AH=3Eh  close             dos_close       CF: failed
//   int 21h AH=3Fh  read              dos_read        CF: failed
//   int 21h AH=40h  write             dos_write       CF: failed
//   int 21h AH=41h  delete            dos_delete      CF: failed
//   int 21h AX=4300h get attributes   dos_attributes  CF: failed (no such file)
//   int 21h AH=4Ch  exit, AL=status   dos_exit
//   int 21h AH=56h  rename            dos_rename      CF: failed
//   int 21h AH=5Ah  create unique     dos_create_unique CF: failed
//   int 21h AH=60h  canonical name    dos_truename    CF: failed
//
// start.S, before any C++ runs, uses 40h and 4Ch itself on a CPU older than the 386
// ("This program needs a 386 or later", status 9) and when memory is short ("Not
// enough memory", status 8); x87.cpp ends with status 10 without a coprocessor.
// Start-up also reads the PSP: the top of memory (word at 02h), the environment
// segment (word at 2Ch) and the command tail (80h).
#pragma once
#include <stdint.h>

// Handles DOS opens for every program.
constexpr uint16_t STDOUT = 1;

// Access modes of dos_open.
constexpr uint8_t READ_ONLY = 0, READ_WRITE = 2;
// Attribute bits of dos_attributes.
constexpr uint8_t ATTR_READ_ONLY = 0x01, ATTR_SYSTEM = 0x04, ATTR_VOLUME = 0x08, ATTR_DIRECTORY = 0x10;

int dos_create(const char *name);                                 // handle, or -1
int dos_open(const char *name, uint8_t access);                   // handle, or -1
int dos_close(uint16_t handle);                                   // 0, or -1
int dos_read(uint16_t handle, void *buf, uint16_t count);         // bytes read, or -1
int dos_write(uint16_t handle, const void *buf, uint16_t count);  // bytes written, or -1
int dos_delete(const char *name);                                 // 0, or -1
int dos_attributes(const char *name);                             // the attribute bits, or -1
int dos_rename(const char *from, const char *to);                 // 0, or -1 (never over a file)
// A new file in folder, a path that is empty or ends in '\', '/' or ':' with 13 bytes
// free after it, under a name no other file there has, which DOS appends: its handle,
// or -1.
int dos_create_unique(char *folder);
// The full path DOS itself uses for name (drive, folders, upper case) in out, 128
// bytes: 0, or -1.
int dos_truename(const char *name, char *out);
[[noreturn]] void dos_exit(uint8_t status);
