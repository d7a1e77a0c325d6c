// What TABMAKE says when there is not the memory it makes a table in, whether its
// start-up finds too little for the program itself (below 64 KiB) or its work area finds
// too little for the cycle (352 KiB in all, on DOS): one text, for the assembler too.
#pragma once

#define TABMAKE_NO_MEMORY "not enough memory: a table is made in 352 KiB of conventional memory"
