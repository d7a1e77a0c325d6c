// The WAV reader is tabscope's (analysis/input.h): the formats it takes, the checks it makes.
#include "maker/wav.h"

#include <stdio.h>

#include "analysis/input.h"
#include "maker/points.h"
#include "platform/work.h"

namespace maker {

bool wav_cycle(const char *path, int32_t start, int32_t length, problem &p) {
    p.text = path;
    // Only the span is needed: the rest of a long recording is not read.
    const analysis::read_result r = analysis::read_input(path, static_cast<size_t>(start) + static_cast<size_t>(length));
    if (!r.ok) {
        snprintf(p.reason, sizeof p.reason, "%s", r.error.c_str());
        return fail(p, fault::wav_unreadable);
    }
    if (r.sig.kind != analysis::source::wav) return fail(p, fault::not_wav);
    const int64_t have = static_cast<int64_t>(r.sig.samples.size());
    if (start + static_cast<int64_t>(length) > have) {
        p.low = start;
        p.high = start + length - 1;
        p.count = static_cast<int32_t>(have);
        return fail(p, fault::wav_span);
    }
    const double mid = r.sig.mid_scale(), full = r.sig.full_scale();
    for (int32_t k = 0; k < length; k++)
        work_set(static_cast<uint16_t>(k), (r.sig.samples[static_cast<size_t>(start + k)] - mid) / full);
    spread_values(length);
    return true;
}

}  // namespace maker
