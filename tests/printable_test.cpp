// Input quoted in a message: what the terminal would act on is shown, the rest kept.
#include "common/printable.h"

#include <gtest/gtest.h>

#include <string>

#include "common/shown.h"

namespace {

TEST(Printable, ControlsAreShownAndTextKept) {
    struct row {
        std::string in, shown;  // Linux programs' form
        std::string both;       // both builds' form (printable::copy)
    } rows[] = {
        {"plain text, 1.5 kHz", "plain text, 1.5 kHz", "plain text, 1.5 kHz"},
        {"\x1b[2J", "\\x1b[2J", "\\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
        {"tab\there\nand\r", "tab\\x09here\\x0aand\\x0d", "tab\\x09here\\x0aand\\x0d"},
        {"del\x7f", "del\\x7f", "del\\x7f"},
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5",
         "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5"},
        {"csi \xc2\x9b"
         "2J",
         "csi \\xc2\\x9b2J", "csi \\xc2\\x9b2J"},  // U+009B in UTF-8
        {"lone \x9b"
         "2J",
         "lone \\x9b2J",
         "lone \x9b"
         "2J"},                                                             // no UTF-8: shown on Linux
        {"overlong \xc0\x9b", "overlong \\xc0\\x9b", "overlong \xc0\x9b"},  // a C1 in disguise
        {"cut \xe2\x80", "cut \\xe2\\x80", "cut \xe2\x80"},
        {"nbsp \xc2\xa0", "nbsp \xc2\xa0", "nbsp \xc2\xa0"},  // U+00A0 is text
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.shown);
        EXPECT_EQ(printable::shown(r.in), r.shown);
        char out[128];
        const size_t n = printable::copy(out, sizeof out, r.in.data(), r.in.size());
        EXPECT_EQ(std::string(out, n), r.both);
    }
}

// A message cut to fit its buffer is cut between escapes, never inside one.
TEST(Printable, CopyCutsBetweenEscapes) {
    char out[8];
    EXPECT_EQ(printable::copy(out, sizeof out, "ab\x1b\x1b"), 6u);
    EXPECT_STREQ(out, "ab\\x1b");
    EXPECT_EQ(printable::copy(out, sizeof out, "abcdef\x1b"), 6u);
    EXPECT_STREQ(out, "abcdef");
}

}  // namespace
