/*
 * Reads one cycle from a WAV file, scales its samples about their middle value into the work area
 * from sample 0, and has spread_values() stretch them over the whole cycle in place.
 */
#include "maker/wav.h"

#include <stdio.h>

#include "common/wav.h"
#include "maker/points.h"
#include "platform/work.h"

namespace maker {

bool wav_cycle(const char *path, int32_t start, int32_t length, problem &p) {
    p.text = path;
    wav::input in;
    wav::recording r;
    std::string error;
    const auto unreadable = [&] {
        snprintf(p.reason, sizeof p.reason, "%s", error.c_str());
        return fail(p, fault::wav_unreadable);
    };
    if (!wav::open_input(path, in, error)) return unreadable();
    if (!in.is_wav) return fail(p, fault::not_wav);
    // Only the span is needed: the rest of a long recording is not read.
    if (!wav::read(path, in, static_cast<size_t>(start) + static_cast<size_t>(length), r, error))
        return unreadable();
    const int64_t have = static_cast<int64_t>(r.samples.size());
    // Summed in 64 bits, so a start near the top of int32_t cannot wrap. With start 100, length 50
    // and 120 samples held, 150 > 120 is refused as span 100 to 149.
    if (start + static_cast<int64_t>(length) > have) {
        p.low = start;
        p.high = start + length - 1;
        p.count = static_cast<int32_t>(have);
        return fail(p, fault::wav_span);
    }
    const double mid = wav::mid_scale(r.bits), full = wav::full_scale(r.bits);
    for (int32_t k = 0; k < length; k++)
        work_set(static_cast<uint16_t>(k), (r.samples[static_cast<size_t>(start + k)] - mid) / full);
    spread_values(length);
    return true;
}

}  // namespace maker
