// The fine player, TABFINE1 and TABFINE2, on both targets: its increment read from the
// decimal digits, and its recordings on the host builds and on the DOS builds under
// dosrun against a model of the accumulator written here from its definition (sample k
// is the table at the top 15 bits of k * F modulo 2^31), sample for sample; the rows of
// TABPLAY's table that it shares; its bad increments; its frequency as tabscope reads it.
#include <gtest/gtest.h>
#include <math.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "common/fine_increment.h"
#include "tests/playback_cases.h"
#include "tests/process.h"

namespace {

using player_cases::dos_text;
using player_cases::noise_bytes;
using player_cases::player_build;
using player_cases::player_case;

// ---- The increment as text

// F from the text by another way than the player's: the digits as one integer N with d
// of them after the point, F = floor(N * 65536 / 10^d + 1/2). -1 for a text that is not
// digits with one point, or has more than 20 after it.
long long model_f(const std::string &text) {
    unsigned __int128 n = 0, ten_d = 1;
    bool point = false, digit = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            if (n > static_cast<unsigned __int128>(1) << 100) return -2;  // out of range anyway
            n = n * 10 + (c - '0');
            digit = true;
            if (point) ten_d *= 10;
        } else {
            return -1;
        }
    }
    if (!digit) return -1;
    if (ten_d > static_cast<unsigned __int128>(10'000'000'000ull) * 10'000'000'000ull) return -1;
    if (n > 16768 * ten_d) return -2;
    return static_cast<long long>((n * 131072 + ten_d) / (2 * ten_d));
}

// m / 10^d, with d digits after the point.
std::string decimal(unsigned __int128 m, int d) {
    std::string digits;
    for (; m || static_cast<int>(digits.size()) <= d; m /= 10) digits += static_cast<char>('0' + m % 10);
    digits = std::string(digits.rbegin(), digits.rend());
    return digits.substr(0, digits.size() - d) + "." + digits.substr(digits.size() - d);
}

using fine::parse_result;

struct text_case {
    const char *text;
    parse_result result;
    uint32_t f;  // when ok
};

// clang-format off
const text_case TEXTS[] = {
    {"0", parse_result::ok, 0},
    {"0.5", parse_result::ok, 32768},
    {".5", parse_result::ok, 32768},
    {"7.", parse_result::ok, 458752},
    {"1", parse_result::ok, 65536},
    {"1000.37", parse_result::ok, 65560248},                   // 65560248.32
    {"261.6256", parse_result::ok, 17145895},                  // 17145895.3216
    {"16767.99999", parse_result::ok, 1098907647},             // 1098907647.34464
    {"16768", parse_result::ok, 1098907648},
    {"16384.5", parse_result::ok, 1073774592},
    {"0.00001", parse_result::ok, 1},                          // 0.65536
    {"0.00000762939453125", parse_result::ok, 1},              // 2^-17: half a step, up
    {"0.00000762939453124999", parse_result::ok, 0},           // just under it
    {"3.14159265358979323846", parse_result::ok, 205887},      // 205887.416..., 20 digits after the point
    {"16767.999999999999999999", parse_result::ok, 1098907648},  // rounds up to the largest
    {"16768.00000000000000000000", parse_result::ok, 1098907648},
    {"000000000000000016768", parse_result::ok, 1098907648},   // leading zeros are no digits of its own
    {"00.0", parse_result::ok, 0},
    // Not a number: no sign, blank, exponent, base, comma, other digits, a second point.
    {"", parse_result::not_a_number, 0},
    {".", parse_result::not_a_number, 0},
    {"..5", parse_result::not_a_number, 0},
    {"1.2.3", parse_result::not_a_number, 0},
    {"-5", parse_result::not_a_number, 0},
    {"-0", parse_result::not_a_number, 0},
    {"+5", parse_result::not_a_number, 0},
    {" 5", parse_result::not_a_number, 0},
    {"5 ", parse_result::not_a_number, 0},
    {"1e3", parse_result::not_a_number, 0},
    {"0x10", parse_result::not_a_number, 0},
    {"1,5", parse_result::not_a_number, 0},
    {"12abc", parse_result::not_a_number, 0},
    {"abc", parse_result::not_a_number, 0},
    {"\xd9\xa1", parse_result::not_a_number, 0},              // ARABIC-INDIC DIGIT ONE
    // More than 20 digits after the point, whatever they are, and before the range.
    {"0.000000000000000000001", parse_result::too_many_digits, 0},
    {"1000.370000000000000000000", parse_result::too_many_digits, 0},
    {"99999.000000000000000000001", parse_result::too_many_digits, 0},
    // Above 16768 as written, rounding or not.
    {"16768.00000000000000000001", parse_result::out_of_range, 0},
    {"16768.1", parse_result::out_of_range, 0},
    {"16769", parse_result::out_of_range, 0},
    {"65536", parse_result::out_of_range, 0},
    {"100000", parse_result::out_of_range, 0},
    {"4294967297", parse_result::out_of_range, 0},            // 2^32 + 1: no wrap into range
    {"99999999999999999999999999999999999999999.5", parse_result::out_of_range, 0},
};
// clang-format on

TEST(FineIncrement, ReadsFWithItsDigitsExactly) {
    for (const text_case &c : TEXTS) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        uint32_t f = 12345;
        EXPECT_EQ(fine::parse(c.text, f), c.result);
        EXPECT_EQ(f, c.result == parse_result::ok ? c.f : 12345u) << "f set on a refusal";
        if (c.result == parse_result::ok) {
            EXPECT_EQ(model_f(c.text), c.f);
        }
    }
}

// Digits that no double holds exactly, at every length up to the limit and on both sides
// of a half step: the player's F is the model's.
TEST(FineIncrement, AgreesWithTheModelOnManyTexts) {
    std::mt19937_64 random(26);
    for (int k = 0; k < 200000; k++) {
        std::string text = std::to_string(random() % 16768);
        const int after = static_cast<int>(random() % 21);
        if (after || random() % 2) text += '.';
        for (int d = 0; d < after; d++) text += static_cast<char>('0' + random() % 10);
        uint32_t f = 0;
        ASSERT_EQ(fine::parse(text.c_str(), f), parse_result::ok) << text;
        ASSERT_EQ(f, model_f(text)) << text;
    }
    // Half a step above F, exactly (rounds up to F + 1), and 10^-20 either side of it.
    for (uint32_t f : {0u, 1u, 2u, 65535u, 65536u, 65560248u, 1073741823u, fine::MAX_F - 1}) {
        const unsigned __int128 half = (2 * static_cast<unsigned __int128>(f) + 1) * 762939453125ull * 1000;
        for (int over : {-1, 0, 1}) {
            const std::string text = decimal(half + over, 20);
            uint32_t got = 0;
            ASSERT_EQ(fine::parse(text.c_str(), got), parse_result::ok) << text;
            EXPECT_EQ(got, over < 0 ? f : f + 1) << text;
        }
    }
}

// Every F has an exact text of at most 16 digits after the point; it reads back as F.
TEST(FineIncrement, ExactTextReadsBackAsItsF) {
    std::vector<uint32_t> fs;
    for (uint32_t f = 0; f < 140000; f++) fs.push_back(f);
    for (uint32_t f = fine::MAX_F - 70000; f <= fine::MAX_F; f++) fs.push_back(f);
    std::mt19937 random(31);
    for (int k = 0; k < 100000; k++) fs.push_back(random() % (fine::MAX_F + 1));
    for (uint32_t f : fs) {
        char text[fine::TEXT_SIZE];
        const size_t len = fine::format(f, text);
        ASSERT_EQ(len, strlen(text));
        const std::string t = text;
        const size_t point = t.find('.');
        if (point != std::string::npos) {
            ASSERT_LE(t.size() - point - 1, 16u) << t;
            ASSERT_NE(t.back(), '0') << t;
        }
        // Exact: N / 10^d * 65536 is F with nothing over.
        unsigned __int128 n = 0, ten_d = 1;
        for (size_t i = 0; i < t.size(); i++) {
            if (i == point) continue;
            n = n * 10 + (t[i] - '0');
            if (point != std::string::npos && i > point) ten_d *= 10;
        }
        ASSERT_EQ(n * 65536, static_cast<unsigned __int128>(f) * ten_d) << t;
        uint32_t back = 0;
        ASSERT_EQ(fine::parse(text, back), parse_result::ok) << t;
        ASSERT_EQ(back, f) << t;
    }
    char text[fine::TEXT_SIZE];
    fine::format(1, text);
    EXPECT_STREQ(text, "0.0000152587890625");
    fine::format(65560248, text);
    EXPECT_STREQ(text, "1000.3699951171875");
    fine::format(fine::MAX_F, text);
    EXPECT_STREQ(text, "16768");
}

}  // namespace

namespace {

// ---- The player, run as a user runs it

constexpr const char *USAGE =
    "\nDIRECT DIGITAL SYNTHESIS with a 31-bit phase\n"
    "Configured to use printer port {L}\n"
    "Usage is:- {P} <table> <increment>\n"
    "      eg.  {P} SINE 1000.37\n";
constexpr const char *TOO_HIGH = "\nIncrement too high (must be 0..16768)\n";
constexpr const char *NOT_A_NUMBER = "\nIncrement must be a decimal number 0..16768, such as 1000.37\n";
constexpr const char *TOO_MANY_DIGITS = "\nIncrement has too many digits (at most 20 after the point)\n";
constexpr const char *RUNNING = player_cases::RUNNING;
constexpr const char *CANT_OPEN = player_cases::CANT_OPEN;

struct build {
    std::string name, port;
    std::vector<std::string> command;  // a launcher prefix (dosrun) and the program
    bool dos;
};

build fine_build(int which) {  // 1, 2: the host builds; 3, 4: the DOS builds
    const int lpt = which < 3 ? which : which - 2;
    const std::string name = "TABFINE" + std::to_string(lpt);
    if (which < 3) return {name, "LPT" + std::to_string(lpt), {host_program(name)}, false};
    return {name, "LPT" + std::to_string(lpt), {HOST_BIN "/dosrun", DOS_BIN "/" + name + ".COM"}, true};
}

std::string build_name(int which) {
    return std::string(which < 3 ? "host_" : "dos_") + fine_build(which).name;
}

// What the DOS builds run with: a hung loop fails instead of hanging, and on the least
// machine the players claim an x87 instruction is a fault.
std::vector<std::string> dos_settings() { return {"DDS_INSTRUCTION_LIMIT=400000000", "DDS_CPU=386"}; }

// The accumulator, from its definition: sample k is the table at the top 15 bits of
// k * F modulo 2^31.
void expect_accumulator(const std::string &wav, const std::string &table, uint32_t f, long samples) {
    ASSERT_EQ(static_cast<long>(wav.size()), 44 + samples) << "recording length";
    long wrong = 0;
    for (long k = 0; k < samples; k++) {
        const uint32_t at = static_cast<uint32_t>((static_cast<uint64_t>(k) * f) % (1ull << 31) >> 16);
        if (wav[44 + k] != table[at] && wrong++ < 5)
            ADD_FAILURE() << "sample " << k << " is " << int(uint8_t(wav[44 + k])) << ", not offset " << at
                          << "'s " << int(uint8_t(table[at]));
    }
    EXPECT_EQ(wrong, 0);
}

struct fine_case {
    const char *name;
    std::vector<std::string> args;  // after the program; the table is WAVE
    int status;
    const char *out;   // {P}: the program's name, {L}: its port
    long samples = 0;  // recorded: sample k of the model's at F
    uint32_t f = 0;
};

void PrintTo(const fine_case &c, std::ostream *os) { *os << c.name; }

// clang-format off
const fine_case CASES[] = {
    // Long enough for the fraction to carry many times, and the index to wrap many times.
    {"increment_0", {"WAVE", "0"}, 0, RUNNING, 1000, 0},
    {"increment_half", {"WAVE", "0.5"}, 0, RUNNING, 70000, 32768},
    {"increment_1", {"WAVE", "1"}, 0, RUNNING, 70000, 65536},
    {"increment_1000_37", {"WAVE", "1000.37"}, 0, RUNNING, 300000, 65560248},
    {"increment_261_6256", {"WAVE", "261.6256"}, 0, RUNNING, 300000, 17145895},
    {"increment_16767_99999", {"WAVE", "16767.99999"}, 0, RUNNING, 300000, 1098907647},
    {"increment_16768", {"WAVE", "16768"}, 0, RUNNING, 100000, 1098907648},
    {"increment_point_5", {"WAVE", ".5"}, 0, RUNNING, 1000, 32768},
    {"increment_7_point", {"WAVE", "7."}, 0, RUNNING, 10000, 458752},
    {"increment_smallest_step", {"WAVE", "0.00001"}, 0, RUNNING, 200000, 1},  // one index step in 65536 samples
    {"increment_exact_half_step", {"WAVE", "0.00000762939453125"}, 0, RUNNING, 200000, 1},
    {"increment_just_under_half_step", {"WAVE", "0.00000762939453124999"}, 0, RUNNING, 1000, 0},
    {"increment_leading_zeros", {"WAVE", "0000261.62560"}, 0, RUNNING, 50000, 17145895},
    {"increment_pi", {"WAVE", "3.14159265358979323846"}, 0, RUNNING, 50000, 205887},
    // A bad increment: its message and status, nothing played, no output written.
    {"out_of_range", {"WAVE", "16768.00001"}, 2, TOO_HIGH},
    {"out_of_range_long", {"WAVE", "99999999999999999999999"}, 2, TOO_HIGH},
    {"not_a_number", {"WAVE", "abc"}, 3, NOT_A_NUMBER},
    {"not_a_number_empty", {"WAVE", ""}, 3, NOT_A_NUMBER},
    {"not_a_number_sign", {"WAVE", "-5"}, 3, NOT_A_NUMBER},
    {"not_a_number_plus", {"WAVE", "+1000.5"}, 3, NOT_A_NUMBER},
    {"not_a_number_letters_after", {"WAVE", "12abc"}, 3, NOT_A_NUMBER},
    {"not_a_number_exponent", {"WAVE", "1e3"}, 3, NOT_A_NUMBER},
    {"not_a_number_two_points", {"WAVE", "1.2.3"}, 3, NOT_A_NUMBER},
    {"not_a_number_blank", {"WAVE", " 7"}, 3, NOT_A_NUMBER},
    {"too_many_digits", {"WAVE", "1000.370000000000000000001"}, 4, TOO_MANY_DIGITS},
    {"too_many_digits_before_range", {"WAVE", "20000.000000000000000000001"}, 4, TOO_MANY_DIGITS},
    // The file is reported before the increment, as TABPLAY reports it.
    {"missing_file_before_not_a_number", {"NONE", "abc"}, 1, CANT_OPEN},
    {"missing_file_before_too_many_digits", {"NONE", "0.000000000000000000001"}, 1, CANT_OPEN},
};
// clang-format on

std::string expand(const std::string &s, const build &b) {
    return player_cases::expand(s, player_build{b.name, b.port, b.command});
}

void run_case(const fine_case &c, const build &b) {
    temp_dir dir;
    const std::string table = noise_bytes(32768);
    write_file(dir / "WAVE", table);
    run_options opt;
    opt.env = {"DDS_KEY=ctrl", "DDS_KEY_AFTER=" + std::to_string(c.samples ? c.samples : 1),
               "DDS_RECORD=" + dir / "rec.wav", "DDS_REPORT=" + dir / "report.txt"};
    if (b.dos)
        for (const std::string &s : dos_settings()) opt.env.push_back(s);
    std::vector<std::string> args(b.command.begin() + 1, b.command.end());
    args.insert(args.end(), c.args.begin(), c.args.end());

    const run_result r = run(b.command.at(0), args, dir.path, opt);
    EXPECT_EQ(r.status, c.status);
    const std::string out = expand(c.out, b);
    EXPECT_EQ(r.out, b.dos ? dos_text(out) : out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "WAVE"), table) << "the table file changed";
    if (c.status != 0) {  // the outputs are made when the program plays: a refusal makes none
        struct stat st;
        EXPECT_NE(stat((dir / "rec.wav").c_str(), &st), 0) << "a recording was written";
        EXPECT_NE(stat((dir / "report.txt").c_str(), &st), 0) << "a report was written";
        return;
    }
    expect_accumulator(read_file(dir / "rec.wav"), table, c.f, c.samples);
    const std::string report = "\n" + read_file(dir / "report.txt");
    for (const char *line : {"\nedges_lost=0\n", "\nfirst_write_edge=1\n", "\nmask_on_exit=0xb8\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << " in " << report;
}

class Fine : public testing::TestWithParam<std::tuple<int, fine_case>> {};

TEST_P(Fine, Runs) { run_case(std::get<1>(GetParam()), fine_build(std::get<0>(GetParam()))); }

const auto fine_case_name = [](const auto &info) {
    return build_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
};

INSTANTIATE_TEST_SUITE_P(Host, Fine, testing::Combine(testing::Values(1, 2), testing::ValuesIn(CASES)),
                         fine_case_name);

// A DOS command line is a tail of words apart by blanks: an empty argument, or one with
// a blank in it, never reaches a program as it is.
std::vector<fine_case> one_word_cases() {
    std::vector<fine_case> rows;
    for (const fine_case &c : CASES) {
        bool words = true;
        for (const std::string &a : c.args)
            words = words && !a.empty() && a.find_first_of(" \t") == std::string::npos;
        if (words) rows.push_back(c);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Dos, Fine,
                         testing::Combine(testing::Values(3, 4), testing::ValuesIn(one_word_cases())),
                         fine_case_name);

// ---- What it shares with TABPLAY

// The rows of TABPLAY's table whose increment both players read alike (digits alone):
// the command line's shape, the loading, the stop keys, the clock, the mask and the
// resync. The usage and the refusal of a large increment are the fine player's words.
std::vector<player_case> shared_cases() {
    std::vector<player_case> shared;
    for (player_case c : player_cases::CASES) {
        if (c.args.size() == 2 && c.args[1].find_first_not_of("0123456789") != std::string::npos) continue;
        if (!strcmp(c.out, player_cases::USAGE)) c.out = USAGE;
        if (!strcmp(c.out, player_cases::TOO_HIGH)) c.out = TOO_HIGH;
        shared.push_back(c);
    }
    return shared;
}

class FineShared : public testing::TestWithParam<std::tuple<int, player_case>> {};

TEST_P(FineShared, Runs) {
    const build b = fine_build(std::get<0>(GetParam()));
    player_case c = std::get<1>(GetParam());
    const std::string out = dos_text(c.out);
    if (b.dos) {
        c.out = out.c_str();
        for (const std::string &s : dos_settings()) c.env.push_back(s);
    }
    player_build pb{b.name, b.port, b.command};
    pb.says_losses = !b.dos;
    player_cases::run_player_case(c, pb);
}

INSTANTIATE_TEST_SUITE_P(Cases, FineShared,
                         testing::Combine(testing::Values(1, 2, 3, 4), testing::ValuesIn(shared_cases())),
                         [](const auto &info) {
                             return build_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// ---- DOS only: the memory it needs

// The buffer is the table twice, 64 KiB above the program's segment: with less, the
// start-up refuses to run; with just enough, it plays.
TEST(FineDos, NeedsRoomForItsBuffer) {
    struct {
        const char *top;
        int status;
        const char *out;
    } rows[] = {
        {"0x27FF", 8, "\r\nNot enough memory\r\n"},
        {"0x2FFF", 8, "\r\nNot enough memory\r\n"},  // TABPLAY's 32 KiB would fit
        {"0x3000", 0, "Generator running (hit CTRL, ALT, or SHIFT to exit). . .\r\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.top);
        temp_dir dir;
        write_file(dir / "T", noise_bytes(32768));
        run_options opt;
        opt.env = {std::string("DDS_MEMORY_TOP=") + r.top, "DDS_KEY=ctrl", "DDS_KEY_AFTER=70000",
                   "DDS_RECORD=rec.wav"};
        const run_result res = run(HOST_BIN "/dosrun", {DOS_BIN "/TABFINE1.COM", "T", "0.75"}, dir.path, opt);
        EXPECT_EQ(res.status, r.status) << res.err;
        EXPECT_EQ(res.out, r.out);
        if (r.status == 0) expect_accumulator(read_file(dir / "rec.wav"), noise_bytes(32768), 49152, 70000);
    }
}

// ---- Measured as any record is

// Ten seconds of a sine at 1000.37: tabscope reads clock * F / 2^31 within a microhertz
// (the whole player's nearest, 1000, is 370 ppm off; one step of F is 15 uHz).
TEST(FineMeasured, TabscopeReadsTheFrequencyOfF) {
    temp_dir dir;
    std::string sine(32768, '\0');
    for (int k = 0; k < 32768; k++)
        sine[k] = static_cast<char>(lround(127.5 + 127 * sin(2 * M_PI * k / 32768)));
    write_file(dir / "SINE", sine);
    run_options opt;
    opt.env = {"DDS_KEY=ctrl", "DDS_KEY_AFTER=327680", "DDS_RECORD=rec.wav"};
    ASSERT_EQ(run(host_program("TABFINE1"), {"SINE", "1000.37"}, dir.path, opt).status, 0);
    const run_result m = run(host_program("tabscope"), {"measure", "--json", "rec.wav"}, dir.path);
    ASSERT_EQ(m.status, 0) << m.err;
    const size_t at = m.out.find("\"frequency_hz\": ");
    ASSERT_NE(at, std::string::npos) << m.out;
    const double hz = std::stod(m.out.substr(at + 16));
    EXPECT_NEAR(hz, 32768.0 * 65560248 / 2147483648.0, 1e-6) << m.out;
}

}  // namespace
