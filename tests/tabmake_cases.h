// TABMAKE's cases, run on the Linux build (tabmake_test) and the DOS build under
// DOSBox (dos_test): the tables both must write byte for byte, and the bad inputs
// with the message and status both must give.
#pragma once
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tabmake_cases {

using files = std::vector<std::pair<std::string, std::string>>;  // name, content

struct table_case {
    const char *what;
    std::vector<std::string> args;  // after the table's name
    files inputs = {};
};

inline void PrintTo(const table_case &c, std::ostream *os) { *os << c.what; }

// A formula of more than DOS's 127 characters of command tail.
inline std::string long_formula() {
    std::string f = "0";
    for (int h = 1; h <= 15; h += 2) f += " + sin(" + std::to_string(h) + "*x)/" + std::to_string(h) + "*1.2";
    return f;
}

// The functions, each made to show its last bits: v * 1e12 - floor(v * 1e12) moves a
// whole code when v moves by 1e-13, so one different rounding anywhere shows.
inline std::string last_bits(const std::string &v) {
    return "2*((" + v + ")*1e12 - floor((" + v + ")*1e12)) - 1";
}

inline std::vector<table_case> tables() {
    std::vector<table_case> t = {
        {"sine", {"sin(x)"}},
        {"triangle", {"tri(x)"}},
        {"sawtooth", {"saw(x)"}},
        {"square", {"sqr(x)"}},
        {"pulse of a quarter", {"pulse(x, 0.25)"}},
        {"pulse of three quarters", {"PULSE(X, 0.75)"}},
        {"clipped", {"1.5*sin(x)"}},
        {"1 bit", {"sin(x)", "--bits", "1"}},
        {"3 bits", {"sin(x)", "/B", "3"}},
        {"3 bits, scaled", {"0.3*sin(x) + 0.2", "--bits=3", "/s"}},
        {"scaled", {"0.25*sin(x) + 0.1*sin(2*x) - 3", "--scale"}},
        {"choice", {"x < pi ? 1 : x >= 1.5*pi ? -0.5 : 0"}},
        {"comparisons", {"(x <= 1) - (x > 5) + (x == 0) - (x != 0)/2"}},
        {"numbers", {"0.1*3e1/30 + .5e-1 - 1.25E+0 + 4.5e-2*10"}},
        {"powers", {"-x^2/40 + 2^-1 + (x/7)^0.5"}},
        {"noise", {"noise(7)"}},
        {"functions",
         {"min(tan(x/4)/4, abs(cos(x))) + max(exp(-x), log(x + 1)/3) - sqrt(x)/3 + ceil(x)/20 - 0.5"}},
        {"sine's last bits", {last_bits("sin(x)")}},
        {"cosine's last bits", {last_bits("cos(3*x + 1)")}},
        {"tangent's last bits", {last_bits("tan(x/3)")}},
        {"exponential's last bits", {last_bits("exp(x - 3)")}},
        {"logarithm's last bits", {last_bits("log(x + 0.001)")}},
        {"square root's last bits", {last_bits("sqrt(x)")}},
        {"power's last bits", {last_bits("(x + 1)^1.7 / 30")}},
        {"quotient's last bits", {last_bits("1/(x + 0.1)")}},
        {"the largest angles", {"sin(1e5*x)*cos(2e5*x)"}},
        {"band-limited square", {"sqr(x)", "--band", "1000", "--scale"}},
        {"band-limited sawtooth, 4 bits", {"0.9*saw(x)", "/K", "3000", "/B", "4"}},
        {"formula from a file", {"@WAVE.TXT"}, {{"WAVE.TXT", long_formula() + "\r\n"}}},
        {"points, one a line", {"points", "P.TXT"}, {{"P.TXT", "0\n1\n0.5\n-1\n"}}},
        {"points, phase and value, CSV",
         {"points", "P.CSV"},
         {{"P.CSV", "# phase, value\r\n0.1, 0.8\r\n\r\n0.5,0.8 # top\r\n0.5;-0.8\r\n0.95\t-0.2\r\n"}}},
        {"points, band-limited", {"points", "P.TXT", "--band", "2000"}, {{"P.TXT", "-0.8\n0.4\n0.9\n"}}},
    };
    return t;
}

// A bad input: the message (without "TABMAKE: " and the line's end) and the status.
struct bad_case {
    std::vector<std::string> args;  // after the program's name
    const char *message;
    int status;
    files inputs = {};
};

inline std::vector<bad_case> bad() {
    const std::string deep = std::string(40, '(') + "x" + std::string(40, ')');
    return {
        {{"T"}, nullptr, 1},  // the usage
        {{"T", "x", "--loud"}, "unknown option \"--loud\"", 1},
        {{"T", "x", "/Q"}, "unknown option \"/Q\"", 1},
        {{"T", "x", "--scale=1"}, "unknown option \"--scale=1\"", 1},
        {{"T", "x", "--bits", "9"}, "--bits \"9\": not a whole number from 1 to 8", 1},
        {{"T", "x", "--bits"}, "--bits needs a whole number from 1 to 8", 1},
        {{"T", "x", "/B:0"}, "--bits \"0\": not a whole number from 1 to 8", 1},
        {{"T", "x", "--band", "16385"}, "--band \"16385\": not a whole number from 1 to 16384", 1},
        {{"T", "x", "--band", "1e3"}, "--band \"1e3\": not a whole number from 1 to 16384", 1},
        {{"T", "x", "--scale", "/S"}, "--scale is given twice", 1},
        {{"T", "points", "T"}, "the table would be written over its own source, T", 1, {{"T", "1\n2\n"}}},
        {{"T", "sin(x"}, "formula, character 6: expected \",\" or \")\", found the end", 2},
        {{"T", "1 +"}, "formula, character 4: expected a number, a name or \"(\", found the end", 2},
        {{"T", "2x"}, "formula, character 2: expected an operator or the end, found \"x\"", 2},
        {{"T", "x = 1"}, "formula, character 3: expected an operator or the end, found \"= 1\"", 2},
        {{"T", "sin x"}, "formula, character 5: expected \"(\" after the function's name, found \"x\"", 2},
        {{"T", "x ? 1"}, "formula, character 6: expected \":\" of \"?:\", found the end", 2},
        {{"T", "min(x)"}, "formula, character 1: min takes 2 arguments, not 1", 2},
        {{"T", "1e999"}, "formula, character 1: expected a number a double can hold, found \"1e999\"", 2},
        {{"T", "2*sine(x)"},
         "formula, character 3: unknown name \"sine\" (the names: x pi sin cos tan abs sqrt exp log floor "
         "ceil "
         "min max tri saw sqr pulse noise)",
         2},
        {{"T", deep}, "formula, character 33: nested more than 32 deep", 2},
        {{"T", "1/(x - pi)"}, "the formula divides by zero at n = 16384", 3},
        {{"T", "0^(x - 1)"}, "the formula divides by zero at n = 0", 3},
        {{"T", "sqrt(x - 2)"}, "the formula is not a number at n = 0", 3},
        {{"T", "max(sqrt(x - 2), 1) + (log(x - 3) < 0)"}, "the formula is not a number at n = 0", 3},
        {{"T", "exp(x*1000) - exp(x*1000)"}, "the formula is not a number at n = 3702", 3},
        {{"T", "log(x)"}, "the formula is infinite at n = 0", 3},
        {{"T", "x > 6 ? exp(1000) : 0"}, "the formula is infinite at n = 31292", 3},
        {{"T", "@NONE.TXT"}, "NONE.TXT: cannot be opened for reading", 4},
        {{"T", "@F.TXT"},
         "F.TXT: a formula of more than 4095 characters",
         4,
         {{"F.TXT", std::string(4096, ' ')}}},
        {{"T", "points", "NONE.TXT"}, "NONE.TXT: cannot be opened for reading", 4},
        {{"T", "points", "P.TXT"},
         "P.TXT, line 3: not a number: \"0.5x\"",
         4,
         {{"P.TXT", "1\n# two\n0.5x\n"}}},
        {{"T", "points", "P.TXT"}, "P.TXT, line 2: not a number: \"\"", 4, {{"P.TXT", "1\n2,\n"}}},
        {{"T", "points", "P.TXT"}, "P.TXT, line 2: not a number: \"-1e999\"", 4, {{"P.TXT", "1\n-1e999\n"}}},
        {{"T", "points", "P.TXT"},
         "P.TXT, line 1: 3 values; a line holds a value, or a phase and a value",
         4,
         {{"P.TXT", "1 2 3\n"}}},
        {{"T", "points", "P.TXT"},
         "P.TXT, line 3: 2 values, where line 1 has 1",
         4,
         {{"P.TXT", "1\n2\n0.5 3\n"}}},
        {{"T", "points", "P.TXT"},
         "P.TXT: 1 point; a cycle needs at least 2",
         4,
         {{"P.TXT", "# one\n0.5\n"}}},
        {{"T", "points", "P.TXT"},
         "P.TXT, line 2: the phase (the first value) must lie in 0 to 1",
         4,
         {{"P.TXT", "0 1\n1.5 0\n"}}},
        {{"T", "points", "P.TXT"},
         "P.TXT, line 2: the phase is less than the line before's",
         4,
         {{"P.TXT", "0.5 1\n0.25 0\n"}}},
        {{"T", "points", "P.TXT"},
         "P.TXT, line 2: longer than 255 characters",
         4,
         {{"P.TXT", "1\n" + std::string(300, '1') + "\n"}}},
        // Control characters: refused where they stand, and shown, never sent to the terminal.
        {{"T", "@F.TXT"},
         "formula, character 2: a bad character, \\x00 (a control character)",
         2,
         {{"F.TXT", std::string("x\0-1:2", 6)}}},
        {{"T", "@F.TXT"},
         "formula, character 10: a bad character, \\x1b (a control character)",
         2,
         {{"F.TXT", "sin(x) + \x1b[2J 1"}}},
        {{"T", "@F.TXT"},
         "formula, character 4: a bad character, \\x7f (a control character)",
         2,
         {{"F.TXT", "1 +\x7f 2\r\n"}}},
        {{"T", "points", "P.TXT"},
         "P.TXT, line 2, character 2: a bad character, \\x1b (a control character)",
         4,
         {{"P.TXT", "1\n1\x1b[2J\n"}}},
        {{"T", "points", "P.TXT"},
         "P.TXT, line 3, character 3: a bad character, \\x00 (a control character)",
         4,
         {{"P.TXT", std::string("1\r\n2\r\n-1\0\r\n", 11)}}},
        {{"T", "points", "P.TXT"},
         "P.TXT, line 1, character 2: a bad character, \\x0d (a control character)",
         4,
         {{"P.TXT", "1\r2\n"}}},
    };
}

// A table named by a DOS device's name, in the ways DOS takes one: DOS gives the device,
// no file is made, and TABMAKE.COM says no file of that name can be made (status 5).
// DOSBox knows fewer devices than DOS: LPT2, LPT3 and CLOCK$ are files to it. The near
// misses are files everywhere.
struct device_case {
    const char *name;
    bool device, dosbox_device;
};

inline std::vector<device_case> device_names() {
    return {
        {"PRN", true, true},     {"nul", true, true},     {"Con", true, true},    {"aux", true, true},
        {"COM1", true, true},    {"com4", true, true},    {"LPT1", true, true},   {"LPT3", true, false},
        {"CLOCK$", true, false}, {"prn.tab", true, true}, {"NUL.X", true, true},  {"C:\\PRN", true, true},
        {".\\nul", true, true},  {"C:LPT1", true, true},  {"LPT4", false, false}, {"COM5", false, false},
        {"PRNX", false, false},  {"NULL", false, false},  {"CON1", false, false}, {"AUX.", true, true},
    };
}

// What TABMAKE.COM prints for a table named by a device, and the file it makes otherwise.
inline std::string device_message(const char *name) {
    return std::string("TABMAKE: cannot write the table ") + name + ": no file of that name can be made\r\n";
}
inline std::string file_made(const char *name) {
    std::string f = name;
    if (f.size() >= 2 && f[1] == ':') f = f.substr(2);
    for (char &c : f) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return f;
}

}  // namespace tabmake_cases
