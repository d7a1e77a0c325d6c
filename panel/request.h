// What a request to the panel's API says, read strictly: a field of the wrong type or
// value is refused with the message dds (or TABMAKE, or tabscope) would print for it and
// a 4xx status, never guessed at. Requests are read with nlohmann-json; answers are written
// with the project's one JSON writer (common/json.h), so that the figures and plans in them
// are the very text dds measure --json and dds plan --json print.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace panel {

using request = nlohmann::json;

// A request refused: its HTTP status, the message, and the field it is about (the page
// shows the message beside it).
struct refusal {
    int status = 400;
    std::string message, field;
    std::string more;  // further members of the answer (JSON), or empty
};

[[noreturn]] inline void refuse(int status, const std::string &message, const std::string &field = "") {
    throw refusal{status, message, field, ""};
}

// A field as text: a string as it is, a whole number as its digits; absent or null gives
// fallback. Anything else is refused.
std::string text_field(const request &j, const char *key, const std::string &fallback = "");
bool flag_field(const request &j, const char *key);
// An object field (absent: an empty object).
const request &object_field(const request &j, const char *key);

}  // namespace panel
