// The table a request names, made as dds and TABMAKE make it: a generator's (the eleven,
// and SINE), a table file in the folder, or TABMAKE's formula, points file or recording's
// cycle with its options (scale, bits, band). A source that does not make a table is
// refused with TABMAKE's message; nothing is written.
//
//   {"kind": "generator", "name": "TONEGAP"}
//   {"kind": "file", "name": "MYTABLE"}
//   {"kind": "formula", "formula": "sin(x)", "scale": false, "bits": 8, "band": 743}
//   {"kind": "points", "file": "shape.txt" | "upload": "3", ...options}
//   {"kind": "wav", "file": "rec.wav" | "upload": "3", "start": 0, "length": 1000, ...options}
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "analysis/input.h"
#include "panel/request.h"
#include "panel/workspace.h"

namespace panel {

struct made_table {
    std::string name;                // as the page names it
    std::vector<uint8_t> codes;      // 32768
    std::vector<std::string> notes;  // how it was taken, TABMAKE's warnings
    std::string path;                // a file that holds it as it is, when there is one
    bool made = false;               // by TABMAKE's library (then path is empty)
    std::string source;              // the file it was made from (points, wav), never saved over

    analysis::waveform waveform() const;  // as tabscope reads a table
};

made_table make_table(workspace &ws, const request &source);

// The 32768 codes TABMAKE's library left in its work area, copied out (under ws.maker).
void made_codes(uint8_t *table);

// The file a request names in the folder, for reading: its path, or refused (403 out of
// the folder, 404 not there).
std::string folder_file(workspace &ws, const std::string &name, const char *field);

// An upload's file: its path, or refused (404).
std::string upload_file(workspace &ws, const std::string &id, const char *field);

// Writes the table into the folder as name, as TABMAKE writes its table; refused with
// TABMAKE's message when it cannot.
void save_table(workspace &ws, const made_table &t, const std::string &name);

}  // namespace panel
