// Input quoted in a Linux program's message, made safe to print: common/printable.h's
// control characters as \xNN, and also what a terminal takes as the C1 controls: U+0080
// to U+009F in UTF-8 (C2 80 .. C2 9F), and any byte that is not part of UTF-8 (a lone
// 0x9B is CSI to a terminal in 8-bit mode), each byte as \xNN. Other UTF-8 is kept.
#pragma once
#include <string>
#include <string_view>

#include "common/printable.h"

namespace printable {

inline std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto put = [&](unsigned char c) {
        char e[5];
        escape(e, sizeof e, 0, c);
        out.append(e, 4);
    };
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    for (size_t k = 0; k < text.size();) {
        const unsigned char c = byte(k);
        if (c < 0x80) {
            if (control(c))
                put(c);
            else
                out += static_cast<char>(c);
            k++;
            continue;
        }
        // The length of a well-formed UTF-8 sequence at k (no overlong forms, no
        // surrogates, nothing past U+10FFFF), 0 for none.
        size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len && k + len > text.size()) len = 0;
        for (size_t i = 1; i < len; i++)
            if ((byte(k + i) & 0xC0) != 0x80) len = 0;
        if (len >= 3) {
            const unsigned char d = byte(k + 1);
            if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
                (c == 0xF4 && d > 0x8F))
                len = 0;
        }
        const bool c1 = len == 2 && c == 0xC2 && byte(k + 1) <= 0x9F;
        if (!len || c1) {
            for (size_t i = 0; i < (len ? len : 1); i++) put(byte(k + i));
            k += len ? len : 1;
        } else {
            out.append(text.substr(k, len));
            k += len;
        }
    }
    return out;
}

}  // namespace printable
