// Results as text for people and as JSON for scripts (a later front end reads the same).
#pragma once
#include <stdint.h>

#include <string>

#include "dds/plan.h"

namespace dds {

// What a play will play: "increment 743: 999.948 Hz, -52 ppm, at a 44100 Hz clock".
std::string announcement(const plan &p);

// "increment 743: 999.948 Hz, -52 ppm": the announcement without its clock.
std::string increment_text(const plan &p);

// What a sweep will play: "a logarithmic sweep from increment 20: 20 Hz exactly to increment
// 16000: 16000 Hz exactly, over 327680 edges (10 s), once, at a 32768 Hz clock".
std::string sweep_announcement(const plan &from, const plan &to, bool logarithmic, uint64_t edges,
                               const std::string &repeat);

// A plan as a few lines, with the prediction of the table (named table) when there is one.
std::string plan_text(const plan &p, const prediction *pr, const std::string &table);
std::string prediction_text(const prediction &pr, const std::string &table);

// A plan as one JSON object on one line.
std::string plan_json(const plan &p, const prediction *pr);

}  // namespace dds
