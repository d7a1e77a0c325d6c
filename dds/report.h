// Results as text for people and as JSON for scripts (a later front end reads the same).
#pragma once
#include <string>

#include "dds/plan.h"

namespace dds {

// What a play will play: "increment 743: 999.948 Hz, -52 ppm, at a 44100 Hz clock".
std::string announcement(const plan &p);

// A plan as a few lines, with the prediction of the table (named table) when there is one.
std::string plan_text(const plan &p, const prediction *pr, const std::string &table);
std::string prediction_text(const prediction &pr, const std::string &table);

// A plan as one JSON object on one line.
std::string plan_json(const plan &p, const prediction *pr);

}  // namespace dds
