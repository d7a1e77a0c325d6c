// The one JSON writer of the Linux programs (--json outputs, the track, the panel's
// answers): values made as text, an object built key by key, ", " between members and
// ": " after a key. A number that is not finite is null, as JSON has no NaN.
#pragma once
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace json {

// A string, quoted: " and \ escaped, control characters as \u00XX.
inline std::string quoted(const std::string &s) {
    std::string q = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            q += esc;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

// A number in a printf format of a double (%.10g unless a figure has its precision), or null.
inline std::string number(double v, const char *format = "%.10g") {
    if (!isfinite(v)) return "null";
    char buf[64];
    snprintf(buf, sizeof buf, format, v);
    return buf;
}

inline std::string integer(uint64_t v) { return std::to_string(v); }

inline std::string boolean(bool v) { return v ? "true" : "false"; }

// Values made by the functions above, as an array on one line.
inline std::string array(const std::vector<std::string> &items) {
    std::string a = "[";
    for (size_t i = 0; i < items.size(); i++) a += (i ? ", " : "") + items[i];
    return a + "]";
}

// A long array: a value a line, indented by two.
inline std::string array_lines(const std::vector<std::string> &items) {
    if (items.empty()) return "[]";
    std::string a = "[";
    for (size_t i = 0; i < items.size(); i++) a += (i ? ",\n  " : "\n  ") + items[i];
    return a + "\n]";
}

class object {
   public:
    // value is JSON already (made by the functions above, or another object's str()).
    void raw(const char *key, const std::string &value) {
        body_ += (body_.empty() ? "" : ", ") + quoted(key) + ": " + value;
    }
    void text(const char *key, const std::string &value) { raw(key, quoted(value)); }
    void boolean(const char *key, bool value) { raw(key, json::boolean(value)); }
    void number(const char *key, double value, const char *format = "%.10g") {
        raw(key, json::number(value, format));
    }
    void integer(const char *key, uint64_t value) { raw(key, json::integer(value)); }
    void null(const char *key) { raw(key, "null"); }
    bool empty() const { return body_.empty(); }
    std::string str() const { return "{" + body_ + "}"; }

   private:
    std::string body_;
};

}  // namespace json
