// The DOS build reads no WAV files.
#include "maker/wav.h"

namespace maker {

bool wav_cycle(const char *, int32_t, int32_t, problem &p) { return fail(p, fault::wav_not_here); }

}  // namespace maker
