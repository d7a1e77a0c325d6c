/*
 * Turns typed words into exact integers and numbers back into short text. Frequencies and clock
 * rates both pass through parse_hertz, which has leading_decimal read the digits, scales them by
 * the unit and reduces the fraction; parse_seconds uses leading_decimal directly. No floating
 * point enters the parsing, so 44.1kHz is exactly 44100. A parser that refuses a word returns
 * false with the reason in error.
 */
#include "dds/values.h"

#include <stdio.h>
#include <string.h>

#include "common/digits.h"

namespace dds {

namespace {

constexpr int MAX_DIGITS = 18;  // keeps every product below 2^128

const char *const FREQUENCY_FORMS =
    "write hertz as 1000, 1000Hz, 1.5kHz or 2MHz, or an increment as 1024inc (0..16768)";
const char *const INCREMENT_UNIT = "inc";

// Euclid's algorithm. With a zero first argument it gives the other one, so 0/10 reduces to 0/1.
wide gcd(wide a, wide b) {
    while (b) {
        const wide t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Digits with an optional fraction ("440", "440.5"), at the start of text: the exact value
// as num / 10^fraction digits, and how many characters it took (0 when none).
struct decimal {
    // "440.5" gives num 4405, den 10 and length 5.
    wide num = 0, den = 1;
    size_t length = 0;
    bool fraction = false;
    bool too_long = false;
};

decimal leading_decimal(const std::string &text) {
    decimal d;
    size_t i = 0, digits = 0;
    auto take_digits = [&](bool in_fraction) {
        const size_t start = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
            if (++digits > MAX_DIGITS) d.too_long = true;
            // Digits past the limit are still walked over, so length covers the whole number, but
            // num and den stop growing and are no longer its value. Leading zeros count towards
            // the limit too.
            if (d.too_long) continue;
            d.num = d.num * 10 + static_cast<unsigned>(text[i] - '0');
            if (in_fraction) d.den *= 10;
        }
        return i > start;
    };
    if (!take_digits(false)) return d;
    d.length = i;
    // The point counts only with a digit after it: "440." and "440.x" both keep length 3, leaving
    // the point at the head of what the caller sees as the unit.
    if (i + 1 < text.size() && text[i] == '.') {
        i++;
        if (take_digits(true)) d.length = i, d.fraction = true;
    }
    return d;
}

// The multiplier of a unit, or 0 for an unknown one. Spelt as SI spells them: a user who
// types "mHz" means millihertz, which the player cannot make, so no case is guessed.
unsigned unit_multiplier(const std::string &unit) {
    if (unit == "Hz") return 1;
    if (unit == "kHz") return 1000;
    if (unit == "MHz") return 1000000;
    return 0;
}

// A decimal with an optional unit: hertz as num / den. False and why not.
bool parse_hertz(const std::string &text, const char *what, wide &num, wide &den, std::string &error) {
    if (text.empty()) return error = std::string("an empty word is not ") + what, false;
    if (text[0] == '-') return error = text + ": " + what + " cannot be negative", false;
    const decimal d = leading_decimal(text);
    if (d.length == 0) {
        error = text + " is not " + what;
        return false;
    }
    // Must precede any use of d.num, which is cut short here.
    if (d.too_long) return error = text + ": more than 18 digits", false;
    const std::string unit = text.substr(d.length);
    if (!unit.empty() && (unit[0] == 'e' || unit[0] == 'E'))
        return error = text + ": no exponents (write the number out, as 1000Hz)", false;
    if (!unit.empty() && unit[0] == '.')
        return error = text + ": a fraction needs digits after its point", false;
    const unsigned m = unit.empty() ? 1 : unit_multiplier(unit);
    if (!m)
        return error = text + ": unknown unit '" + unit + "' (use Hz, kHz or MHz" +
                       (strcmp(what, "a frequency") ? ")" : ", or inc for an increment)"),
               false;
    // 1.5kHz is 15/10, then 15000/10, and reduces to 1500/1. parse_clock relies on the reduction
    // to tell whole hertz by den being 1.
    num = d.num * m;
    den = d.den;
    const wide g = gcd(num, den);
    if (g > 1) num /= g, den /= g;
    return true;
}

}  // namespace

bool parse_increment(const std::string &text, uint32_t &k, std::string &error) {
    const size_t unit = text.size() > 3 && text.compare(text.size() - 3, 3, INCREMENT_UNIT) == 0 ? 3 : 0;
    uint64_t value;
    if (!digits::parse(text.substr(0, text.size() - unit).c_str(), 0, MAX_INCREMENT, value)) {
        error = text + ": an increment is a whole number from 0 to 16768";
        return false;
    }
    k = static_cast<uint32_t>(value);
    return true;
}

bool parse_frequency(const std::string &text, frequency &out, std::string &error) {
    out = frequency{};
    out.text = text;
    error.clear();
    // The player's own unit: a step through the table, a whole number as it takes one.
    if (text.size() > 3 && text.compare(text.size() - 3, 3, INCREMENT_UNIT) == 0 &&
        leading_decimal(text).length) {
        // A word that ends in the unit but does not begin with a digit goes on to parse_hertz
        // instead.
        if (!parse_increment(text, out.increment, error)) return false;
        out.is_increment = true;
        return true;
    }
    if (parse_hertz(text, "a frequency", out.num, out.den, error)) return true;
    // Matches parse_hertz's message word for word; if the wording changes there, the list of forms
    // is no longer added.
    if (error == text + " is not a frequency") error += ": " + std::string(FREQUENCY_FORMS);
    return false;
}

bool parse_clock(const std::string &text, uint32_t &hz, std::string &error) {
    wide num, den;
    if (!parse_hertz(text, "a clock rate", num, den, error)) return false;
    if (den != 1) return error = text + ": the clock is a whole number of hertz", false;
    if (num < 1 || num > MAX_CLOCK_HZ)
        return error = text + ": the clock is 1 Hz to 10 MHz (10000000)", false;
    hz = static_cast<uint32_t>(num);
    return true;
}

bool parse_seconds(const std::string &text, uint32_t clock_hz, uint64_t &edges, std::string &error,
                   const char *tick) {
    std::string number = text;
    if (!number.empty() && number.back() == 's') number.pop_back();
    if (!number.empty() && number[0] == '-') return error = text + ": a duration cannot be negative", false;
    const decimal d = leading_decimal(number);
    // The number must fill the whole word, so "1." (length 1 of 2) and "1ms" are refused.
    if (d.length == 0 || d.length != number.size() || d.too_long)
        return error = text + " is not a duration in seconds (such as 1, 0.5 or 2.5s)", false;
    // Half a divisor is added before dividing: 0.5 s at 44101 Hz is (5 * 44101 * 2 + 10) / 20 =
    // 22051, from 22050.5.
    const wide e = (d.num * clock_hz * 2 + d.den) / (d.den * 2);  // nearest edge, halves up
    if (e < 1) return error = text + ": shorter than " + tick, false;
    // Checked while still 128 bits wide, since the cast below would drop the high bits.
    // parse_edges has the same upper bound.
    if (e > (wide{1} << 62)) return error = text + ": too long", false;
    edges = static_cast<uint64_t>(e);
    return true;
}

bool parse_edges(const std::string &text, uint64_t &edges, std::string &error) {
    if (!digits::parse(text.c_str(), 1, uint64_t{1} << 62, edges)) {
        error = text + ": the number of edges is a whole number from 1";
        return false;
    }
    return true;
}

std::string format_hz(double hz) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.3f", hz);
    // There are always three decimals, so stripping zeros stops at the point at the latest:
    // "1000.000" becomes "1000." and then "1000", not "1".
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    // A tiny negative such as -0.0001 prints as "-0.000", which strips down to "-0".
    return s == "-0" ? "0" : s;
}

std::string format_seconds(double s) {
    // Zero is taken here, or it would fall through to microseconds. 0.5 stays "0.5 s", while 0.05
    // becomes "50 ms".
    if (s == 0 || s >= 0.1) return format_hz(s) + " s";
    if (s >= 1e-3) return format_hz(s * 1e3) + " ms";
    return format_hz(s * 1e6) + " \u00b5s";
}

}  // namespace dds
