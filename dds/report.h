// Results as text for people and as JSON for scripts (a later front end reads the same).
#pragma once
#include <stdint.h>

#include <string>

#include "dds/plan.h"

namespace dds {

// What a play will play, through program, to a microhertz and the error in ppb:
// "TABFINE1 at increment 743.9365234375 (F 1597600256): 1000.000044 Hz, +43.7 ppb, at a
// 44100 Hz clock", "TABPLAY1 at increment 1024: 1024.000000 Hz exactly, at a 32768 Hz clock".
std::string announcement(const plan &p, const std::string &program);

// "increment 743: 999.948 Hz, -52 ppm": the whole increment, as a sweep names its ends.
std::string increment_text(const plan &p);

// "743.038543701171875 (F 48695774): 999.999993 Hz, -6.8 ppb": the fine player's increment.
std::string fine_text(const plan &p);

// What a sweep will play: "a logarithmic sweep from increment 20: 20 Hz exactly to increment
// 16000: 16000 Hz exactly, over 327680 edges (10 s), once, at a 32768 Hz clock".
std::string sweep_announcement(const plan &from, const plan &to, bool logarithmic, uint64_t edges,
                               const std::string &repeat);

// A plan as a few lines, with the prediction of the table (named table) when there is one,
// and for the fine player what its truncation adds.
std::string plan_text(const plan &p, const prediction *pr, const std::string &table,
                      const truncation *cut = nullptr);
std::string prediction_text(const prediction &pr, const std::string &table);
std::string truncation_text(const truncation &cut, const plan &p);

// A plan as one JSON object on one line.
std::string plan_json(const plan &p, const prediction *pr, const truncation *cut = nullptr);

}  // namespace dds
