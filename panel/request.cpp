/*
 * Reads single fields out of a parsed JSON request. A missing or null field, or a request that is
 * no object, gives the default; a wrong type throws a 400 refusal naming the field.
 */
#include "panel/request.h"

#include <math.h>
#include <stdio.h>

namespace panel {

std::string text_field(const request &j, const char *key, const std::string &fallback) {
    if (!j.is_object() || !j.contains(key) || j[key].is_null()) return fallback;
    const request &v = j[key];
    if (v.is_string()) return v.get<std::string>();
    // Unsigned values are read apart, so those above the int64 range keep their digits.
    if (v.is_number_integer())
        return v.is_number_unsigned() ? std::to_string(v.get<uint64_t>()) : std::to_string(v.get<int64_t>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        char buf[64];
        // 48000.0 gives "48000"; 2.5 takes the 17-digit form, which reads back as the same double.
        if (isfinite(d) && d == floor(d) && fabs(d) < 1e15) {
            snprintf(buf, sizeof buf, "%.0f", d);
            return buf;
        }
        snprintf(buf, sizeof buf, "%.17g", d);
        return buf;
    }
    refuse(400, std::string(key) + ": expected text or a number", key);
}

bool flag_field(const request &j, const char *key) {
    if (!j.is_object() || !j.contains(key) || j[key].is_null()) return false;
    if (!j[key].is_boolean()) refuse(400, std::string(key) + ": expected true or false", key);
    return j[key].get<bool>();
}

const request &object_field(const request &j, const char *key) {
    // Static because a reference to it is returned; otherwise the result points into j and lives
    // no longer than j.
    static const request empty = request::object();
    if (!j.is_object() || !j.contains(key) || j[key].is_null()) return empty;
    if (!j[key].is_object()) refuse(400, std::string(key) + ": expected an object", key);
    return j[key];
}

}  // namespace panel
