// The figures a DDS or a converter is judged by, found as converter test standards find them
// (IEEE 1241, IEEE 1057), each with the method that gave it.
//
// A coherent record (a whole number of periods of its signal) is measured by the plain DFT of
// those periods: every component lies on a bin of its own and nothing leaks. A record is
// coherent when it is a table (one cycle), when it repeats exactly (one whole period, the rest
// sample for sample the same), when --increment K puts a whole number of the player's periods
// in it (K x L = 0 mod 32768) and the record bears that out, or when the sine fit finds a
// whole number of cycles in it. Any other record is measured by the sine fit: frequency,
// amplitude and offset by the four-parameter fit, harmonics 2 to 10 by least squares at their
// frequencies, noise from what the fit leaves; a 7-term Blackman-Harris window serves only
// the picture of the spectrum and the search for the largest spur.
//
// Definitions, all against the fundamental's power:
//   SINAD  fundamental / everything else except DC (noise + distortion)
//   SNR    fundamental / everything except DC and harmonics 2 to 6
//   THD    harmonics 2 to 6 / fundamental (negative, in dB)
//   SFDR   fundamental / the largest spur, any component other than DC and the fundamental
//   ENOB   (SINAD - 1.76) / 6.02
// Harmonics above half the sample rate are found where they fold back.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "analysis/input.h"

namespace analysis {

// Shortest record measured.
constexpr size_t MIN_SAMPLES = 64;
// The longest stretch measured: the first 2^20 samples (32 s at 32768 Hz). A longer record is
// measured over those, which bounds the time and the memory a measurement takes.
constexpr size_t MEASURED_SPAN = size_t{1} << 20;
// Fewer cycles of its fundamental than this in a record that is not coherent, and the fit
// cannot tell the tone from DC and a slope well enough for any figure of it.
constexpr double MIN_FIT_CYCLES = 1;
// Harmonics 2 to this are measured; THD sums 2 to THD_HARMONICS.
constexpr int HARMONICS = 10, THD_HARMONICS = 6;

// What the player's increment makes of a clock: K x rate / 32768; above half the table
// (K > 16384) the output lies above half the clock rate and comes out at (32768 - K) x rate / 32768.
struct increment_info {
    uint16_t increment = 0;
    double ideal_hz = 0;
    bool aliases = false;
    double output_hz = 0;
    size_t period = 0;  // samples after which the player's output repeats: 32768 / gcd(K, 32768)
};
increment_info about_increment(uint16_t increment, double rate_hz);

// A figure that may have no finite value: then word stands in its place in text ("no error",
// "none") and why says, in JSON, what the record holds instead.
struct figure {
    std::optional<double> value;
    std::string word, why;

    static figure of(double v);
    static figure absent(std::string word, std::string why);
};

enum class method { dft, fit };
enum class content { dc, noise, tone };

struct harmonic {
    int order = 0;            // 2 to 10
    double frequency_hz = 0;  // where it falls, folded into 0 .. rate / 2
    bool measured = false;    // false when it falls on DC, the fundamental or a lower harmonic
    std::string falls_on;     // "DC", "the fundamental", "harmonic 3", when not measured
    figure dbc;               // against the fundamental, when measured
};

struct figures {
    bool ok = false;
    std::string error;  // why there is nothing to measure, when not ok

    double sample_rate_hz = 0;
    size_t samples = 0;       // in the input
    size_t samples_used = 0;  // in the figures
    method how = method::dft;
    size_t period = 0, periods = 0;  // coherent: the period (0 when found as whole cycles) and how many
    double cycles = 0;               // of the fundamental in the samples used
    double dc = 0;                   // the plain mean of the samples used, in the input's codes
    double rms = 0;                  // of the samples less their mean, in codes
    double rms_dbfs = 0;             // against a full-scale sine's RMS; -inf when 0

    content what = content::dc;
    // A tone whose figures cannot be found (too few cycles): why; the figures are then absent.
    std::string not_measured;
    double frequency_hz = 0, level_dbfs = 0;
    figure sinad_db, snr_db, thd_db, sfdr_db, enob;
    double sfdr_frequency_hz = 0;
    std::array<harmonic, HARMONICS - 1> harmonics{};

    // --increment: what it says, and what the record says back.
    std::optional<increment_info> increment;
    int increment_harmonic = 0;  // the fundamental is this multiple of the increment's frequency (0: none)
    std::string increment_warning;

    // The spectrum: per bin, the amplitude in dBFS a tone centred on that bin would show
    // (-inf where it is empty), through the window or not, and its resolution bandwidth.
    bool windowed = false;
    double bin_hz = 0, rbw_hz = 0;
    std::vector<float> spectrum_dbfs;

    bool tone() const { return what == content::tone && not_measured.empty(); }
};

// spectrum_wanted: the picture's spectrum too (for a record measured by the fit, a transform
// of the whole record it does not need for its figures).
figures measure(const waveform &sig, std::optional<uint16_t> increment = std::nullopt,
                bool spectrum_wanted = true);

// Folds a frequency into 0 .. rate / 2, where a sampled system shows it.
double fold(double frequency_hz, double rate_hz);

// Whether a component of power p stands clearly above noise of total power noise spread over
// the bins of an n-point transform (see the definition in measure.cpp).
bool stands_above_noise(double p, double noise, size_t n);

}  // namespace analysis
