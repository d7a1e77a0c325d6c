// A JSON object built key by key, for the --json outputs.
#pragma once
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace dds {

// c is unsigned so that bytes above 0x7F, as in UTF-8, pass unchanged; as negative chars they
// would fall below 0x20 and be escaped. An escape is 6 characters and a NUL, within the 8.
inline std::string json_string(const std::string &s) {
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

// Items must already be JSON; strings go through json_string first.
inline std::string json_array(const std::vector<std::string> &items) {
    std::string a = "[";
    for (size_t i = 0; i < items.size(); i++) a += (i ? ", " : "") + items[i];
    return a + "]";
}

class json_object {
   public:
    // value goes in as it is, so it must be valid JSON. Keys keep the order of the calls, and a
    // repeated key is written twice.
    void raw(const char *key, const std::string &value) {
        body_ += (body_.empty() ? "" : ", ") + json_string(key) + ": " + value;
    }
    void text(const char *key, const std::string &value) { raw(key, json_string(value)); }
    void boolean(const char *key, bool value) { raw(key, value ? "true" : "false"); }
    void number(const char *key, double value) {
        char buf[32];
        snprintf(buf, sizeof buf, "%.10g", value);
        // JSON has no form for NaN or infinity, so they become null.
        raw(key, isfinite(value) ? buf : "null");
    }
    std::string str() const { return "{" + body_ + "}"; }

   private:
    std::string body_;
};

}  // namespace dds
