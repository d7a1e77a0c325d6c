// libFuzzer target for the settings of the simulated PC. An input is NAME=value lines,
// as an environment would hold them. Besides not crashing, every outcome is checked:
// a number is taken exactly when a plain reading of the rules takes it, a setting that
// is taken lies within its range, and a refusal names a setting.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "common/digits.h"
#include "machine/setting_rules.h"
#include "machine/settings.h"

namespace {

std::map<std::string, std::string> given;

const char *get(const char *name) {
    const auto v = given.find(name);
    return v == given.end() ? nullptr : v->second.c_str();
}

[[noreturn]] void fault(const char *what, const std::string &text) {
    fprintf(stderr, "settings fuzz: %s: \"%s\"\n", what, text.c_str());
    abort();
}

// The number rules read plainly: decimal digits, or one 0x/0X and hex digits; at most 2^64 - 1.
bool plain_number(const std::string &t, uint64_t &v) {
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    const std::string digits = hex ? t.substr(2) : t;
    if (digits.empty() ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    errno = 0;
    v = strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    return errno != ERANGE;
}

void check_number(const std::string &text) {
    uint64_t want = 0, got = 7;
    const bool plain = plain_number(text, want);
    if (digits::parse_or_hex(text.c_str(), 0, UINT64_MAX, got) != plain)
        fault("number taken or refused wrongly", text);
    if (plain && got != want) fault("number read wrongly", text);
    // A range is kept at both ends, and a refusal leaves the result alone.
    if (!plain) return;
    uint64_t out = 7;
    if (want < UINT64_MAX && digits::parse_or_hex(text.c_str(), want + 1, UINT64_MAX, out))
        fault("number below the range taken", text);
    if (want > 0 && digits::parse_or_hex(text.c_str(), 0, want - 1, out))
        fault("number above the range taken", text);
    if (out != 7) fault("a refusal changed the result", text);
}

bool set(const char *name) {
    const char *v = get(name);
    return v && *v;
}

// Read as a platform reads them: the values, then the rules of what applies together
// (a real port in use where DDS_PORT is given).
bool read_settings(machine::settings &s, std::string &error) {
    if (!machine::parse_settings(get, s, error)) return false;
    machine::run_kind k;
    if (set("DDS_PORT")) k.real_port = std::string("DDS_PORT=") + get("DDS_PORT");
    machine::refusal no;
    if (machine::settings_apply(s, k, get, no)) return true;
    error = no.message;
    return false;
}

void check_settings() {
    machine::settings s;
    std::string error;
    if (!read_settings(s, error)) {
        bool named = false;
        for (const char *const *n = machine::SETTING_NAMES; *n && !named; n++)
            named = error.rfind(std::string(*n) + "=", 0) == 0 && set(*n);
        if (!named) fault("a refusal that names no setting given", error);
        return;
    }
    std::string all;
    for (const auto &[name, value] : given) all += name + "=" + value + "; ";
    if (s.clock_hz > 10000000 || s.bus_ns < 1 || s.bus_ns > 1000000) fault("clock or bus out of range", all);
    if ((s.keys & ~0x0F) || (s.locks & ~0xF0)) fault("keys or locks out of their bits", all);
    if (s.lpt_base > 0xFFFD || s.rtc_uip_reads > 1000000) fault("port or update reads out of range", all);
    if (set("DDS_KEY_AFTER") && !s.keys) fault("DDS_KEY_AFTER taken without a key", all);
    if (s.keys_after && !s.clock_hz && !set("DDS_PORT")) fault("a key after edges taken with no clock", all);
    if (s.dos_given &&
        !(machine::dos_clock::valid_date(s.dos.year, s.dos.month, s.dos.day) &&
          machine::dos_clock::valid_time(s.dos.hour, s.dos.minute, s.dos.second, s.dos.hsecond)))
        fault("an invalid DOS clock taken", get("DDS_DOS_CLOCK"));
    for (size_t i = 0; i < s.ack_changes.size(); i++)
        if (!s.ack_changes[i] || (i && s.ack_changes[i] <= s.ack_changes[i - 1]))
            fault("ACK changes taken out of order", get("DDS_ACK"));
    if (!s.ack_changes.empty() && s.ack_every) fault("ACK changes both listed and periodic", all);
    if (s.record != (set("DDS_RECORD") ? get("DDS_RECORD") : "") ||
        s.report != (set("DDS_REPORT") ? get("DDS_REPORT") : ""))
        fault("an output file name changed", all);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    given.clear();
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        // As in an environment: a value ends at its first NUL, the first entry of a name counts.
        const std::string line = input.substr(start, end - start).c_str();
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            given.emplace(line.substr(0, eq), line.substr(eq + 1));
            check_number(line.substr(eq + 1));
        }
        start = end + 1;
    }
    check_settings();
    return 0;
}
