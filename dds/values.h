// The values a user types on dds's command lines: frequencies (1000, 1000Hz, 1.5kHz, or the
// player's increment as 1024inc), clock rates, durations. Strict: anything that is not exactly
// one of these forms is refused with the reason, never guessed at.
#pragma once
#include <stdint.h>

#include <string>

#include "common/facts.h"

namespace dds {

using wide = unsigned __int128;  // room for a decimal of 18 digits times 32768 times a clock

// A frequency as typed: hertz, exactly (num / den, reduced), or the player's increment.
struct frequency {
    std::string text;
    bool is_increment = false;
    uint32_t increment = 0;  // when is_increment
    wide num = 0, den = 1;   // hertz, when not
    double hz() const { return static_cast<double>(num) / static_cast<double>(den); }
};

// Hertz as "1000", "1000Hz", "1.5kHz", "440.5", "2MHz" (digits, an optional fraction, an
// optional unit spelt so: a number without one is hertz, as in sox), or an increment as the
// player takes it, a whole number 0..16768 with the unit "inc" ("1024inc"). False and why not.
bool parse_frequency(const std::string &text, frequency &out, std::string &error);

// An increment: a whole number 0..16768, "inc" after it or not ("1024", "1024inc").
bool parse_increment(const std::string &text, uint32_t &k, std::string &error);

// A clock rate: whole hertz 1..10000000, bare ("44100") or with a unit ("44.1kHz").
bool parse_clock(const std::string &text, uint32_t &hz, std::string &error);

// A duration in seconds ("1", "0.5", "2.5s"), as the number of clock edges it spans at the
// clock (nearest, at least one); tick names one of them in the message for less.
bool parse_seconds(const std::string &text, uint32_t clock_hz, uint64_t &edges, std::string &error,
                   const char *tick = "one clock period");

// A number of clock edges, a whole number from 1.
bool parse_edges(const std::string &text, uint64_t &edges, std::string &error);

// Hertz for people: up to three decimals, no trailing zeros ("999.948", "1024").
std::string format_hz(double hz);

// A time for people, in s, ms or µs so that it shows ("1 s", "0.5 s", "12.5 ms", "30.518 µs").
std::string format_seconds(double s);

}  // namespace dds
