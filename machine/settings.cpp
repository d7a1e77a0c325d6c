/*
 * Turns the text of the DDS_ settings into the fields of a settings struct. One table, CHECKS,
 * ties each name to its reader and to the words used when its value is bad. parse_settings walks
 * that table in order and stops at the first bad value, while unknown_setting looks names up in a
 * list built from the same table, so a new row is read and recognised at once. The readers check
 * form and range only.
 */
#include "machine/settings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <cctype>
#include <utility>

#include "common/bcd.h"
#include "common/digits.h"

namespace machine {

// names must end with a null pointer, the only thing that stops the loop; a list holding just the
// null matches nothing.
static bool listed(const std::string &name, const char *const *names) {
    for (const char *const *n = names; *n; n++)
        if (name == *n) return true;
    return false;
}

namespace {

struct named_bit {
    const char *name;
    uint8_t bit;
};

// A setting's number, stored in a field that holds hi.
template <typename T>
bool number(const char *text, uint64_t lo, uint64_t hi, T &out) {
    // out is written only after the text has passed, so a refused number leaves the field as it
    // was. The comma makes the result true even when the number stored is 0.
    uint64_t v;
    return digits::parse_or_hex(text, lo, hi, v) && (out = static_cast<T>(v), true);
}

// A comma-separated list of names from the given set, as their OR.
bool bits(const char *text, const named_bit *names, uint8_t &out) {
    // Cleared first, so the result is the listed names alone. A bad word later in the list still
    // leaves the bits of the words before it in out.
    out = 0;
    std::string s(text);
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        // For "ctrl,alt" the first pass cuts "ctrl" at comma 4 and sets start to 5; the second
        // finds no comma and takes the rest, giving 0x04 | 0x08 = 0x0C.
        const std::string word =
            s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const named_bit *n = names;
        while (n->name && word != n->name) n++;
        // The search ran into the null name that closes the set. An empty word, as after a
        // trailing comma, ends here too.
        if (!n->name) return false;
        out |= n->bit;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// "YY-MM-DD hh:mm:ss", each field two hex digits: the register bytes themselves.
bool rtc_text(const char *t, rtc_registers &r) {
    // The length comes first: the loop below reads up to t[16] without looking for the end of the
    // text.
    if (strlen(t) != 17) return false;
    uint8_t v[6];
    for (int i = 0; i < 6; i++) {
        const int hi = digits::value_of(t[3 * i], 16), lo = digits::value_of(t[3 * i + 1], 16);
        if (hi < 0 || lo < 0) return false;
        // Field i is followed by separator i, the third being the space; the last field has none.
        if (i < 5 && t[3 * i + 2] != "-- ::"[i]) return false;
        // The digits go in as two nibbles, so "59" becomes 0x59 with no conversion. Nothing here
        // asks whether the value is a possible month or hour.
        v[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    r.year = v[0], r.month = v[1], r.date = v[2], r.hours = v[3], r.minutes = v[4], r.seconds = v[5];
    return true;
}

// "YYYY-MM-DD hh:mm:ss.hh", decimal, a date and time DOS would accept.
bool dos_text(const char *t, calendar &c) {
    // The fixed length lets the shape be compared place by place and the fields be read at fixed
    // offsets.
    if (strlen(t) != 22) return false;
    static const char shape[] = "dddd-dd-dd dd:dd:dd.dd";
    for (int i = 0; i < 22; i++)
        if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) return false;
    // Each atoi stops at the separator after its field, or at the end of the text for the
    // hundredths. c is filled before the date is judged, so a false return can leave it changed.
    c.year = atoi(t), c.month = atoi(t + 5), c.day = atoi(t + 8);
    c.hour = atoi(t + 11), c.minute = atoi(t + 14), c.second = atoi(t + 17), c.hsecond = atoi(t + 20);
    return dos_clock::valid_date(c.year, c.month, c.day) &&
           dos_clock::valid_time(c.hour, c.minute, c.second, c.hsecond);
}

// "every:N", or the edges where the line changes, increasing, comma-separated.
bool ack_text(const char *t, settings &s) {
    if (!strncmp(t, "every:", 6)) return number(t + 6, 1, UINT64_MAX, s.ack_every);
    std::vector<uint64_t> edges;
    const std::string text(t);
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        uint64_t e;
        // After the last comma, comma is npos and the count is far more than is left, which substr
        // cuts to the end of the text.
        if (!digits::parse_or_hex(text.substr(start, comma - start).c_str(), 1, UINT64_MAX, e)) return false;
        // Equal edges are refused as well as falling ones: "5,5" fails just as "5,3" does.
        if (!edges.empty() && e <= edges.back()) return false;
        edges.push_back(e);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Stored only once the whole list is good; a bad entry leaves the former changes in place.
    s.ack_changes = std::move(edges);
    return true;
}

// The empty entry at the end has a null name, which is where bits stops.
constexpr named_bit KEYS[] = {{"rshift", 0x01}, {"lshift", 0x02}, {"ctrl", 0x04}, {"alt", 0x08}, {}};
constexpr named_bit LOCKS[] = {{"scroll", 0x10}, {"num", 0x20}, {"caps", 0x40}, {"insert", 0x80}, {}};
// Every setting: its name, what it takes (for the message when it is bad), its reader.
struct check {
    const char *name;
    const char *expected;
    // A plain function pointer, so the lambdas in the table can capture nothing and reach the
    // settings only through their argument.
    bool (*parse)(const char *, settings &);
};
// Row order is reading order: with two bad values, the message is about the one whose row comes
// first.
constexpr check CHECKS[] = {
    {"DDS_CLOCK_HZ", "a clock rate in Hz, 0..10000000 (0: no clock)",
     [](const char *t, settings &s) { return number(t, 0, MAX_CLOCK_HZ, s.clock_hz); }},
    {"DDS_CLOCK_LEVEL", "0 or 1, status bit 7 at the start",
     [](const char *t, settings &s) { return number(t, 0, 1, s.clock_level); }},
    {"DDS_PACING", "virtual or real",
     [](const char *t, settings &s) {
         // There is no word for automatic: it is what stays when the setting is not given.
         if (!strcmp(t, "virtual")) return s.pace = pacing::virtual_time, true;
         if (!strcmp(t, "real")) return s.pace = pacing::real_time, true;
         return false;
     }},
    {"DDS_BUS_NS", "nanoseconds per port access, 1..1000000",
     [](const char *t, settings &s) { return number(t, 1, 1000000, s.bus_ns); }},
    {"DDS_KEY", "stop keys held: rshift, lshift, ctrl, alt, comma-separated",
     [](const char *t, settings &s) { return bits(t, KEYS, s.keys); }},
    {"DDS_KEY_AFTER", "the number of clock edges before the key goes down",
     [](const char *t, settings &s) { return number(t, 0, UINT64_MAX, s.keys_after); }},
    {"DDS_LOCKS", "toggles on: scroll, num, caps, insert, comma-separated",
     [](const char *t, settings &s) { return bits(t, LOCKS, s.locks); }},
    {"DDS_PIC_MASK", "the interrupt mask at the start, 0..255 (0x.. for hex)",
     [](const char *t, settings &s) { return number(t, 0, 255, s.pic_mask); }},
    {"DDS_RTC", "clock registers as YY-MM-DD hh:mm:ss, each two hex digits",
     [](const char *t, settings &s) { return rtc_text(t, s.rtc) && (s.rtc_given = true); }},
    {"DDS_RTC_UIP", "reads of register 10 that show an update in progress, 0..1000000",
     [](const char *t, settings &s) { return number(t, 0, 1000000, s.rtc_uip_reads); }},
    {"DDS_DOS_CLOCK", "a valid DOS date and time as YYYY-MM-DD hh:mm:ss.hh",
     [](const char *t, settings &s) { return dos_text(t, s.dos) && (s.dos_given = true); }},
    {"DDS_LPT_BASE", "the printer port's I/O base, 0..0xFFFD",
     [](const char *t, settings &s) { return number(t, 0, 0xFFFD, s.lpt_base); }},
    {"DDS_RECORD", "a file name", [](const char *t, settings &s) { return s.record = t, true; }},
    {"DDS_ACK", "every:N, or the edges where the ACK line changes, increasing, comma-separated", ack_text},
    {"DDS_ACK_LEVEL", "0 or 1, status bit 6 before the first change",
     [](const char *t, settings &s) { return number(t, 0, 1, s.ack_level); }},
    {"DDS_REPORT", "a file name", [](const char *t, settings &s) { return s.report = t, true; }},
};

// The names, from the table, as a null-terminated list.
template <size_t... I>
constexpr std::array<const char *, sizeof...(I) + 1> names_of(std::index_sequence<I...>) {
    // One slot more than there are rows, for the null that ends the list.
    return {CHECKS[I].name..., nullptr};
}
constexpr auto NAMES = names_of(std::make_index_sequence<std::size(CHECKS)>());

}  // namespace

const char *const *const SETTING_NAMES = NAMES.data();

std::string unknown_setting(char *const *env, const char *const *own) {
    for (char *const *e = env; *e; e++) {
        if (strncmp(*e, "DDS_", 4)) continue;
        // The name runs up to the "=", or to the end of an entry without one. "DDS_KEYS=alt" gives
        // DDS_KEYS, which is not in the table, so it is returned unless own lists it.
        const std::string name(*e, strcspn(*e, "="));
        if (!listed(name, SETTING_NAMES) && !listed(name, own)) return name;
    }
    return "";
}

bool parse_settings(const char *(*get)(const char *name), settings &s, std::string &error) {
    for (const check &c : CHECKS) {
        const char *text = get(c.name);
        // An unset or empty setting is skipped, so the field keeps its value from before the call.
        if (!text || !*text) continue;
        if (!c.parse(text, s)) {
            // DDS_CLOCK_LEVEL=2, for one, gives "DDS_CLOCK_LEVEL=2 is not valid: expected 0 or 1,
            // status bit 7 at the start". Settings from earlier rows stay stored in s.
            error = std::string(c.name) + "=" + text + " is not valid: expected " + c.expected;
            return false;
        }
    }
    return true;
}

rtc_registers rtc_from(const calendar &c) {
    rtc_registers r;
    r.seconds = to_bcd(c.second);
    r.minutes = to_bcd(c.minute);
    r.hours = to_bcd(c.hour);
    r.date = to_bcd(c.day);
    r.month = to_bcd(c.month);
    // Only the last two digits fit a BCD byte: 1999 gives 99 and 2000 gives 0, and the century is
    // dropped.
    r.year = to_bcd(c.year % 100);
    return r;
}

}  // namespace machine
