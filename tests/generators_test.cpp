// The generators as a user runs them: each in an empty folder, byte-exact tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <numeric>

#include "generators/core.h"
#include "tests/process.h"

namespace {

// Starts programs that write a 32768-byte file under their own name in the working directory, then
// reads that file back. The rows of kTables drive both parameterized tests, which check nine
// indices and the byte sum, then a second run. The plain tests pin what such spot checks miss,
// such as the order of the noise bytes and the width of a ramp step, and what happens when the
// output cannot be opened or filled. One test calls the core in-process, switching the working
// directory around the call.
constexpr size_t kSize = 32768;
// First and last index of each 8192-entry quarter, plus index 1.
constexpr std::array<size_t, 9> kBoundary = {0, 1, 8191, 8192, 16383, 16384, 24575, 24576, 32767};

struct table_case {
    const char *name;
    std::array<int, 9> bytes;  // at the boundary indices above
    // Covers the indices kBoundary skips, though bytes that swap places leave it unchanged.
    // TWINARCH's sum is exactly twice ONEARCH's: 2 * 2661805 = 5323610.
    long sum;                  // of all 32768 bytes
};

// GoogleTest finds this by argument-dependent lookup and prints a case by its name instead of
// dumping its bytes.
void PrintTo(const table_case &c, std::ostream *os) { *os << c.name; }

const table_case kTables[] = {
    {"TONEHISS", {128, 128, 255, 41, 143, 251, 31, 0, 128}, 4187792},
    {"TONEPAIR", {128, 128, 191, 191, 128, 128, 63, 63, 128}, 4177920},
    {"TONETRIO", {128, 128, 128, 128, 127, 127, 127, 127, 128}, 4177919},
    {"TONEGATE", {128, 128, 255, 0, 0, 255, 255, 0, 128}, 4178048},
    {"GATETONE", {128, 128, 255, 255, 255, 0, 0, 0, 128}, 4178048},
    {"LEADGATE", {0, 0, 0, 255, 255, 127, 0, 0, 128}, 2843086},
    {"TONEFALL", {128, 128, 255, 255, 128, 127, 0, 0, 128}, 4178048},
    {"TONERISE", {128, 128, 255, 0, 127, 128, 255, 0, 128}, 4178048},
    {"TONEGAP", {128, 128, 255, 128, 128, 128, 128, 0, 128}, 4186240},
    {"ONEARCH", {0, 0, 255, 255, 0, 0, 0, 0, 0}, 2661805},
    {"TWINARCH", {0, 0, 255, 255, 0, 0, 255, 255, 0}, 5323610},
};

// The checks are EXPECT because ASSERT's bare return does not compile in a function that returns a
// value, so the file is read even after one fails.
std::string run_generator(const char *name, const std::vector<std::string> &args = {}) {
    temp_dir dir;
    run_result r = run(host_program(name), args, dir.path);
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, "") << name;
    return read_file(dir / name);
}

// Plain char may be signed, where a table byte of 255 would compare as -1. An index past a short
// file throws instead of reading outside it.
uint8_t at(const std::string &t, size_t i) { return static_cast<uint8_t>(t.at(i)); }

class EveryGenerator : public testing::TestWithParam<table_case> {};

TEST_P(EveryGenerator, WritesItsTableByteExact) {
    const table_case &c = GetParam();
    std::string t = run_generator(c.name);
    ASSERT_EQ(t.size(), kSize);
    for (size_t k = 0; k < kBoundary.size(); k++)
        EXPECT_EQ(at(t, kBoundary[k]), c.bytes[k]) << "index " << kBoundary[k];
    long sum = 0;
    for (unsigned char ch : t) sum += ch;
    EXPECT_EQ(sum, c.sum);
}

TEST_P(EveryGenerator, ArgumentsChangeNothingAndRerunGivesSameBytes) {
    const table_case &c = GetParam();
    temp_dir dir;
    ASSERT_EQ(run(host_program(c.name), {}, dir.path).status, 0);
    std::string first = read_file(dir / c.name);
    // Runs in the same folder, over the file the first run left, so the first bytes must be read
    // before this.
    run_result again = run(host_program(c.name), {"x", "y"}, dir.path);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(read_file(dir / c.name), first);
}

// The row name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Catalogue, EveryGenerator, testing::ValuesIn(kTables),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Generators, NoiseIsTheDefinedSequence) {
    std::string t = run_generator("TONEHISS");
    const int expected[] = {41, 35, 190, 132, 225, 108, 214, 174};
    // The noise starts at index 8192, so expected[0] is the 41 that kTables lists there.
    for (int k = 0; k < 8; k++) EXPECT_EQ(at(t, 8192 + k), expected[k]);
    EXPECT_EQ(at(t, 24575), 31);
}

// The level is (i - 8192) / 64: index 8255 gives 63 / 64 = 0, 8256 gives 1 and 24512 gives 16320 /
// 64 = 255. TONEFALL holds 255 minus that level.
TEST(Generators, RampLevelsChangeEvery64Indices) {
    std::string fall = run_generator("TONEFALL"), rise = run_generator("TONERISE");
    EXPECT_EQ(at(fall, 8255), 255);
    EXPECT_EQ(at(fall, 8256), 254);
    EXPECT_EQ(at(fall, 24512), 0);
    EXPECT_EQ(at(rise, 8255), 0);
    EXPECT_EQ(at(rise, 8256), 1);
    EXPECT_EQ(at(rise, 24512), 255);
}

TEST(GeneratorCore, BaseSineFirstPassBytes) {
    // Every base-sine program overlays part of the cycle, so the whole first pass is
    // seen through the core itself, as a generator with no overlay.
    temp_dir dir;
    // The working directory belongs to the whole test process, so it is saved here and restored
    // before the later checks. getcwd allocates the buffer, hence the free.
    char *home = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    int status = generate({"SINE", base_sine, 32768, false, 0, 0, nullptr});
    ASSERT_EQ(chdir(home), 0);
    free(home);
    EXPECT_EQ(status, 0);
    std::string t = read_file(dir / "SINE");
    ASSERT_EQ(t.size(), kSize);
    const std::pair<size_t, int> bytes[] = {{0, 128},     {1, 128},     {8191, 255},  {8192, 255},
                                            {16382, 128}, {16383, 127}, {16384, 127}, {24575, 0},
                                            {24576, 0},   {32767, 128}};
    for (auto [i, v] : bytes) EXPECT_EQ(at(t, i), v) << "index " << i;
}

TEST(Generators, LongerFileIsCutToTableLength) {
    temp_dir dir;
    // Without truncation, 100000 - 32768 = 67232 of these bytes would trail the table.
    write_file(dir / "TONEGAP", std::string(100000, 'x'));
    ASSERT_EQ(run(host_program("TONEGAP"), {}, dir.path).status, 0);
    EXPECT_EQ(read_file(dir / "TONEGAP"), run_generator("TONEGAP"));
}

TEST(Generators, OutputThatCannotBeOpenedIsLeftAlone) {
    struct unopenable {
        const char *what;
        void (*make)(const std::string &path);
        // Root can write to a file despite mode 0444, so that case needs an ordinary user; opening
        // a folder for writing fails for root too.
        bool unprivileged;
    };
    const unopenable cases[] = {
        {"a folder of that name", [](const std::string &p) { mkdir(p.c_str(), 0777); }, false},
        {"a read-only file",
         [](const std::string &p) {
             write_file(p, "keep me");
             chmod(p.c_str(), 0444);
         },
         true},
    };
    for (const auto &c : cases) {
        temp_dir dir;
        std::string out = dir / "TONERISE";
        c.make(out);
        struct stat before {};
        stat(out.c_str(), &before);
        run_options opt;
        opt.unprivileged = c.unprivileged;
        run_result r = run(host_program("TONERISE"), {}, dir.path, opt);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "\nCannot open output file\n") << c.what;
        struct stat after {};
        stat(out.c_str(), &after);
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(read_file(out), "keep me") << c.what;
        }
    }
}

TEST(Generators, FailedWriteIsReportedNotPassedAsSuccess) {
    temp_dir dir;
    // Opening /dev/full succeeds and writing to it fails with no space left, which reaches the
    // write error rather than the open error; the statuses differ, 255 against 1.
    ASSERT_EQ(symlink("/dev/full", (dir / "TWINARCH").c_str()), 0);
    run_result r = run(host_program("TWINARCH"), {}, dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "\nCannot write output file\n");
}

}  // namespace
