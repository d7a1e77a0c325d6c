// The DOS services the runtime uses, one wrapper each. This is the whole list;
// nothing else in the DOS build calls DOS or the BIOS:
//
//   int 21h AH=2Ah  get date          _dos_getdate
//   int 21h AH=2Bh  set date          _dos_setdate    AL=FFh: refused
//   int 21h AH=2Ch  get time          _dos_gettime
//   int 21h AH=2Dh  set time          _dos_settime    AL=FFh: refused
//   int 21h AH=3Ch  create (CX=0)     dos_create      CF: failed
//   int 21h AH=3Dh  open, AL=02h r/w  dos_open        CF: failed
//                   or AL=00h read
//   int 21h AH=3Eh  close             dos_close       CF: failed
//   int 21h AH=3Fh  read              dos_read        CF: failed
//   int 21h AH=40h  write             dos_write       CF: failed
//   int 21h AH=4Ch  exit, AL=status   dos_exit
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

int dos_create(const char *name);                                 // handle, or -1
int dos_open(const char *name, bool write = true);                // handle, or -1
int dos_close(uint16_t handle);                                   // 0, or -1
int dos_read(uint16_t handle, void *buf, uint16_t count);         // bytes read, or -1
int dos_write(uint16_t handle, const void *buf, uint16_t count);  // bytes written, or -1
[[noreturn]] void dos_exit(uint8_t status);
