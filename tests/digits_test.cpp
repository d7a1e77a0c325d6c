// The one reader of whole numbers (common/digits.h): the settings' grammar, and the
// command lines' decimal digits at the narrow types the DOS programs read them into.
#include "common/digits.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

namespace {

// The grammar of every number setting: decimal digits, or 0x/0X and hex digits.
TEST(Digits, SettingsAreDecimalOrOneHexPrefix) {
    struct row {
        const char *text;
        uint64_t lo, hi;
        bool ok;
        uint64_t value;
    };
    const row rows[] = {
        {"0", 0, 255, true, 0},
        {"255", 0, 255, true, 255},
        {"010", 0, 255, true, 10},  // never octal
        {"0x12", 0, 255, true, 0x12},
        {"0XfF", 0, 255, true, 0xFF},
        {"0x0012", 0, 255, true, 0x12},
        {"18446744073709551615", 0, UINT64_MAX, true, UINT64_MAX},
        {"0xFFFFFFFFFFFFFFFF", 0, UINT64_MAX, true, UINT64_MAX},
        {"0x0x12", 0, 255, false, 0},  // a second prefix
        {"0X0x12", 0, 255, false, 0},
        {"0x0X12", 0, 255, false, 0},
        {"0x", 0, 255, false, 0},
        {"x12", 0, 255, false, 0},
        {"12x", 0, 255, false, 0},
        {"0x12g", 0, 255, false, 0},
        {"1f", 0, 255, false, 0},  // hex digits without the prefix
        {"", 0, 255, false, 0},
        {" 1", 0, 255, false, 0},
        {"1 ", 0, 255, false, 0},
        {"0x 1", 0, 255, false, 0},
        {"+1", 0, 255, false, 0},
        {"-1", 0, 255, false, 0},
        {"0x+1", 0, 255, false, 0},
        {"0x-1", 0, 255, false, 0},
        {"1.0", 0, 255, false, 0},
        {"1e3", 0, 10000, false, 0},
        {"256", 0, 255, false, 0},
        {"0x100", 0, 255, false, 0},
        {"1", 2, 255, false, 0},
        {"18446744073709551616", 0, UINT64_MAX, false, 0},  // 2^64 does not wrap to 0
        {"0x10000000000000000", 0, UINT64_MAX, false, 0},
        {"99999999999999999999999", 0, UINT64_MAX, false, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string("\"") + r.text + "\"");
        uint64_t v = 7;
        EXPECT_EQ(digits::parse_or_hex(r.text, r.lo, r.hi, v), r.ok);
        EXPECT_EQ(v, r.ok ? r.value : 7) << "a refused number leaves the field alone";
    }
}

// Decimal only, as the command lines take it: a value past hi is refused however it would
// wrap in the type (TABSWP's edges in 32 bits, TABMAKE's START in a signed 32), leading
// zeros are no limit, and a refusal leaves the value alone.
template <typename T>
struct decimal_row {
    const char *text;
    T lo, hi;
    bool ok;
    T value;
};

template <typename T>
void check_decimal(const decimal_row<T> *rows, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const decimal_row<T> &r = rows[i];
        SCOPED_TRACE(std::string("\"") + r.text + "\"");
        T v = 7;
        EXPECT_EQ(digits::parse(r.text, r.lo, r.hi, v), r.ok);
        EXPECT_EQ(v, r.ok ? r.value : 7);
    }
}

TEST(Digits, CommandLinesAreDecimalDigitsWithinTheirRange) {
    const decimal_row<uint32_t> edges[] = {
        {"4294967295", 1, UINT32_MAX, true, UINT32_MAX},
        {"4294967296", 1, UINT32_MAX, false, 0},  // 2^32 does not wrap to 0
        {"42949672950", 1, UINT32_MAX, false, 0},
        {"0", 1, UINT32_MAX, false, 0},
        {"16768", 0, 16768, true, 16768},
        {"16769", 0, 16768, false, 0},
        {"0x10", 0, 16768, false, 0},  // no hex on a command line
        {"1e3", 0, 16768, false, 0},
    };
    check_decimal(edges, std::size(edges));
    const decimal_row<int32_t> start[] = {
        {"2147450879", 0, INT32_MAX - 32768, true, INT32_MAX - 32768},
        {"2147450880", 0, INT32_MAX - 32768, false, 0},
        {"2147483648", 0, INT32_MAX, false, 0},  // past a signed 32-bit number
        {"-1", 0, INT32_MAX, false, 0},
        {"5", 0, 1, false, 0},  // one digit above hi
        {"1", 2, 32768, false, 0},
    };
    check_decimal(start, std::size(start));
    const decimal_row<uint64_t> wide[] = {
        {"000000000000000000000000000001", 0, 1, true, 1},
        {"18446744073709551616", 0, UINT64_MAX, false, 0},
        {"", 0, 1, false, 0},
        {"1 ", 0, 9, false, 0},
    };
    check_decimal(wide, std::size(wide));
}

}  // namespace
