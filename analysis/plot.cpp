#include "analysis/plot.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "common/output/write_whole.h"
#include "common/scratch_folder.h"

namespace analysis {

namespace {

constexpr const char *TRACE = "#1f4e9c", *MARK = "#c0392b", *SPUR = "#d35400", *GUIDE = "#888888",
                     *HOLD = "#2e7d32";
// A bin this far under the strongest holds only the transform's rounding: it counts as empty.
constexpr float EMPTY_BELOW_DB = 200;
constexpr double DEFAULT_FLOOR = -120, LOWEST_FLOOR = -250;

std::string number(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::string base_name(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Axes of a table: index with the quarter marks, code with mid-scale marked.
std::string table_axes() {
    return "set xrange [0:32767]\n"
           "set yrange [-6:261]\n"  // codes 0 and 255 drawn clear of the frame
           "set xtics ('0' 0, '8192' 8192, '16384' 16384, '24576' 24576, '32767' 32767)\n"
           "set ytics (0, 64, 128, 192, 255)\n"
           "set grid xtics lc rgb '" +
           std::string(GUIDE) +
           "' dt 3\n"
           "set arrow 1 from 0,128 to 32767,128 nohead dt 2 lw 1.5 lc rgb '" +
           GUIDE +
           "' front\n"
           "set xlabel 'index'\n"
           "set ylabel 'DAC code'\n"
           "set key off\n";
}

// Runs gnuplot on script in dir; its complaints land in dir/gnuplot.err. A signal that
// would end tabscope meanwhile ends gnuplot first (-1, EINTR), so that dir can go.
int run_gnuplot(const std::string &dir, const output::signals_held &held) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        pthread_sigmask(SIG_SETMASK, &held.before(), nullptr);
        const int null = open("/dev/null", O_RDWR);
        const int err = open((dir + "/gnuplot.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (chdir(dir.c_str()) || null < 0 || err < 0) _exit(126);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        execlp("gnuplot", "gnuplot", "script.gp", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return -1;
        if (held.ending()) {
            kill(pid, SIGTERM);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            errno = EINTR;
            return -1;
        }
        usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

const series *picture::find(const std::string &name) const {
    for (const series &s : data)
        if (s.name == name) return &s;
    return nullptr;
}

std::string gnuplot_quote(const std::string &text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'')
            q += "''";  // the only escape inside single quotes
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            q += '?';
        else
            q += c;
    }
    return q + "'";
}

void contact_sheet_size(size_t tables, int &width, int &height) {
    const int columns = tables <= 1 ? 1 : tables <= 4 ? 2 : tables <= 9 ? 3 : 4;
    const int rows = static_cast<int>((tables + columns - 1) / columns);
    width = columns * PANEL_WIDTH;
    height = std::max(1, rows) * PANEL_HEIGHT;
}

picture draw_tables(const std::vector<waveform> &tables, int width, int height) {
    picture p;
    p.width = width;
    p.height = height;
    const size_t n = tables.size();
    const int columns = n <= 1 ? 1 : n <= 4 ? 2 : n <= 9 ? 3 : 4;
    const int rows = static_cast<int>((n + columns - 1) / columns);
    std::string c = table_axes();
    if (n > 1) c += "set multiplot layout " + std::to_string(rows) + "," + std::to_string(columns) + "\n";
    for (size_t t = 0; t < n; t++) {
        series s;
        s.name = 't';
        s.name += std::to_string(t);
        s.points.reserve(tables[t].samples.size());
        for (size_t i = 0; i < tables[t].samples.size(); i++)
            s.points.emplace_back(static_cast<double>(i), tables[t].samples[i]);
        c += "set title " + gnuplot_quote(base_name(tables[t].name)) + " noenhanced\n";
        c += "plot $" + s.name + " using 1:2 with lines lw 1 lc rgb '" + TRACE + "'\n";
        p.data.push_back(std::move(s));
    }
    if (n > 1) c += "unset multiplot\n";
    p.commands = c;
    return p;
}

double spectrum_floor(const std::vector<float> &dbfs) {
    std::vector<float> held;
    float top = -INFINITY;
    for (size_t k = 1; k < dbfs.size(); k++) top = std::max(top, dbfs[k]);
    for (size_t k = 1; k < dbfs.size(); k++)
        if (dbfs[k] > top - EMPTY_BELOW_DB) held.push_back(dbfs[k]);
    if (held.empty()) return DEFAULT_FLOOR;
    std::nth_element(held.begin(), held.begin() + held.size() / 100, held.end());
    const double low = held[held.size() / 100] - 10;
    return std::clamp(10 * floor(low / 10), LOWEST_FLOOR, -20.0);
}

namespace {

// The zero-order hold's response at hz, in dB (0 at DC, -inf at each multiple of the clock).
double hold_db(double hz, double rate) {
    const double x = M_PI * hz / rate;
    return x == 0 ? 0.0 : 20 * log10(fabs(sin(x) / x));
}

// Scope: the first few cycles, as the DAC holds each code until the next edge.
size_t scope_samples(const waveform &sig, const figures &f) {
    size_t shown = 256;
    if (f.tone() && f.frequency_hz > 0)
        shown = static_cast<size_t>(ceil(SCOPE_CYCLES * sig.rate_hz / f.frequency_hz));
    shown = std::clamp<size_t>(shown, 16, TABLE_SIZE);
    return std::min(shown, sig.samples.size());
}

series scope_series(const waveform &sig, size_t shown) {
    series scope{"scope", {}};
    for (size_t i = 0; i < shown; i++)
        scope.points.emplace_back(1000.0 * static_cast<double>(i) / sig.rate_hz, sig.samples[i]);
    return scope;
}

std::string scope_commands(const waveform &sig, size_t shown) {
    const double end_ms = 1000.0 * static_cast<double>(shown) / sig.rate_hz;
    std::string c = "set origin 0,0.63\nset size 1,0.37\n";
    c += "set title " +
         gnuplot_quote(base_name(sig.name) + ": the first " + std::to_string(shown) + " samples") +
         " noenhanced\n";
    c += "set xlabel 'time (ms)'\nset ylabel 'code'\nset key off\nset grid lc rgb '" + std::string(GUIDE) +
         "' dt 3\n";
    c += "set xrange [0:" + number(end_ms) + "]\n";
    if (sig.bits == 8) {
        c += "set yrange [-6:261]\nset ytics (0, 64, 128, 192, 255)\n";
        c += "set arrow 1 from graph 0, first 128 to graph 1, first 128 nohead dt 2 lw 1.5 lc rgb '" +
             std::string(GUIDE) + "' front\n";
    } else {
        c += "set yrange [-32768:32767]\nset ytics (-32768, -16384, 0, 16384, 32767)\n";
    }
    c += "plot $scope using 1:2 with steps lw 1.5 lc rgb '" + std::string(TRACE) + "'\n";
    return c + "unset arrow 1\n";
}

// Spectrum: the highest bin of each stretch, so no tone is lost between points; empty bins
// at the floor. The DC bin is emptied on purpose (the mean is taken out). 0 .. rate / 2.
std::vector<std::pair<double, double>> spectrum_points(const figures &f, double bottom) {
    const size_t bins = f.spectrum_dbfs.size();
    const size_t stretch = std::max<size_t>(1, (bins + SPECTRUM_POINTS - 1) / SPECTRUM_POINTS);
    std::vector<std::pair<double, double>> half;
    for (size_t k = 0; k < bins; k += stretch) {
        size_t best = k;
        for (size_t j = k; j < std::min(bins, k + stretch); j++)
            if (f.spectrum_dbfs[j] > f.spectrum_dbfs[best]) best = j;
        const double level = best == 0 ? bottom : std::max<double>(bottom, f.spectrum_dbfs[best]);
        half.emplace_back(static_cast<double>(best) * f.bin_hz, level);
    }
    return half;
}

// The DAC's output up to images times the rate: around each multiple m of the clock the
// sampled spectrum stands again, mirrored below it, shaped by the hold.
std::vector<std::pair<double, double>> with_images(const std::vector<std::pair<double, double>> &half,
                                                   double rate, int images, double bottom) {
    const double top_hz = images * rate;
    std::vector<std::pair<double, double>> out;
    for (int m = 0; m <= images; m++)
        for (int side : {-1, 1}) {
            if (m == 0 && side < 0) continue;
            std::vector<std::pair<double, double>> band;
            for (const auto &[hz, level] : half) {
                const double at = m * rate + side * hz;
                if (at < 0 || at > top_hz) continue;
                band.emplace_back(at, std::max(bottom, level + hold_db(at, rate)));
            }
            if (side < 0) std::reverse(band.begin(), band.end());
            out.insert(out.end(), band.begin(), band.end());
        }
    return out;
}

series hold_series(double rate, int images, double bottom) {
    series hold{"hold", {}};
    const double top_hz = images * rate;
    const size_t steps = 400 * static_cast<size_t>(images);
    for (size_t i = 0; i <= steps; i++) {
        const double hz = top_hz * static_cast<double>(i) / static_cast<double>(steps);
        hold.points.emplace_back(hz, std::max(bottom, hold_db(hz, rate)));
    }
    return hold;
}

// The spectrum's axes, middle: a line trace as an analyser draws it. The key stands above
// the plot, where it never covers a mark however close the marks lie to the top.
std::string spectrum_commands(double rate, int images, double bottom, double top_hz) {
    std::string c = "set origin 0,0.2\nset size 1,0.43\n";
    c += "unset title\n";
    c += "set xlabel 'frequency (Hz)'\nset ylabel 'dBFS'\n";
    c += "set xrange [0:" + number(top_hz) + "]\nset yrange [" + number(bottom) + ":10]\n";
    c += "set xtics autofreq\nset ytics autofreq\n";
    c += "set key tmargin center horizontal noenhanced samplen 2\n";
    for (int m = 1; m <= images; m++)
        c += "set arrow " + std::to_string(20 + m) + " from first " + number(m * rate) +
             ", graph 0 to first " + number(m * rate) + ", graph 1 nohead dt 3 lc rgb '" + GUIDE + "'\n";
    return c;
}

// The spectrum's plot line, with the hold and the marks of the fundamental and the largest
// spur (their data added to p).
std::string spectrum_plot(picture &p, const figures &f, double rate, int images) {
    const std::string rbw = "RBW " + number(round(f.rbw_hz * 1000) / 1000) + " Hz (" +
                            (f.windowed ? "7-term Blackman-Harris window" : "no window") + ")";
    std::string plot = "plot $spectrum using 1:2 with lines lw 1 lc rgb '" + std::string(TRACE) + "' title " +
                       gnuplot_quote((images > 0 ? "the DAC's output, " : "spectrum, ") + rbw);
    if (images > 0)
        plot += ", $hold using 1:2 with lines dt 2 lw 1.5 lc rgb '" + std::string(HOLD) +
                "' title 'zero-order hold, sin(x)/x'";
    if (!f.tone()) return plot;
    const double droop = images > 0 ? hold_db(f.frequency_hz, rate) : 0;
    p.data.push_back({"fundamental", {{f.frequency_hz, f.level_dbfs + droop}}});
    plot += ", $fundamental using 1:2 with points pt 7 ps 1.5 lc rgb '" + std::string(MARK) + "' title " +
            gnuplot_quote("fundamental " + number(round(f.frequency_hz * 1000) / 1000) + " Hz, " +
                          number(round(f.level_dbfs * 100) / 100) + " dBFS");
    if (f.sfdr_db.value) {
        const double spur_level = f.level_dbfs - *f.sfdr_db.value;
        const double spur_droop = images > 0 ? hold_db(f.sfdr_frequency_hz, rate) : 0;
        p.data.push_back({"spur", {{f.sfdr_frequency_hz, spur_level + spur_droop}}});
        plot += ", $spur using 1:2 with points pt 6 ps 2 lw 2 lc rgb '" + std::string(SPUR) + "' title " +
                gnuplot_quote("largest spur " + number(round(f.sfdr_frequency_hz * 1000) / 1000) + " Hz, " +
                              number(round(-*f.sfdr_db.value * 100) / 100) + " dBc");
    }
    return plot;
}

// The figures, under the spectrum, in screen coordinates.
std::string figure_labels(const figures &f) {
    const std::vector<std::string> lines = figure_lines(f);
    std::string c;
    for (size_t i = 0; i < lines.size(); i++)
        c += "set label " + std::to_string(10 + i) + " " + gnuplot_quote(lines[i]) +
             " at screen 0.06, screen " + number(0.15 - 0.028 * static_cast<double>(i)) +
             " noenhanced font ',10'\n";
    return c;
}

}  // namespace

// The scope on top, the spectrum in the middle, the figures under it.
picture draw_recording(const waveform &sig, const figures &f, int images, int width, int height) {
    picture p;
    p.width = width;
    p.height = height;
    const double rate = sig.rate_hz;
    const size_t shown = scope_samples(sig, f);
    const double bottom = spectrum_floor(f.spectrum_dbfs);
    series spectrum{"spectrum", spectrum_points(f, bottom)};
    if (images > 0) {
        spectrum.points = with_images(spectrum.points, rate, images, bottom);
        p.data.push_back(hold_series(rate, images, bottom));
    }
    std::string c = "set multiplot\n" + scope_commands(sig, shown);
    c += spectrum_commands(rate, images, bottom, images > 0 ? images * rate : rate / 2);
    const std::string plot = spectrum_plot(p, f, rate, images);
    c += figure_labels(f) + plot + "\n";
    c += "unset multiplot\n";
    p.data.push_back(scope_series(sig, shown));
    p.data.push_back(std::move(spectrum));
    p.commands = c;
    return p;
}

std::string gnuplot_script(const picture &p, const std::string &output_name) {
    std::string s = "set terminal pngcairo size " + std::to_string(p.width) + "," + std::to_string(p.height) +
                    " font 'DejaVu Sans,10' noenhanced\n";
    s += "set output " + gnuplot_quote(output_name) + "\n";
    for (const series &d : p.data) {
        s += "$" + d.name + " << EOD\n";
        for (const auto &[x, y] : d.points) s += number(x) + " " + number(y) + "\n";
        s += "EOD\n";
    }
    return s + p.commands + "unset output\n";
}

bool render(const picture &p, const std::string &path, std::string &error) {
    if (output::is_terminal(path)) {
        error = "cannot write " + path +
                ": a terminal, which would take the picture's bytes for its commands; write it to a file or "
                "a pipe";
        return false;
    }
    // Declared first, so that the temporary folder is gone before a signal ends tabscope.
    const output::signals_held held;
    scratch_folder tmp;
    if (!tmp.make("tabscope")) {
        error = "cannot make a temporary folder in " + tmp.in() + (tmp.in() == "/tmp" ? "" : " (TMPDIR)") +
                ": " + strerror(tmp.error());
        return false;
    }
    {
        std::ofstream script(tmp.path() + "/script.gp", std::ios::binary);
        script << gnuplot_script(p, "picture.png");
        if (!script.flush()) {
            error = "cannot write the gnuplot script in " + tmp.path();
            return false;
        }
    }
    const int status = run_gnuplot(tmp.path(), held);
    if (status < 0) {
        error = "gnuplot could not be run: " + std::string(strerror(errno));
        return false;
    }
    if (status == 127) {
        error = "gnuplot is not installed (Debian package gnuplot-nox)";
        return false;
    }
    // On the one line of tabscope's message: its lines apart by " | ".
    std::string complaint;
    for (const char c : read_whole(tmp.path() + "/gnuplot.err"))
        if (c != '\n' || (!complaint.empty() && complaint.back() != ' '))
            complaint += c == '\n' ? std::string(" | ") : std::string(1, c);
    if (status != 0) {
        if (complaint.size() > 2000) complaint.resize(2000);
        error = "gnuplot failed (status " + std::to_string(status) + "): " + complaint;
        return false;
    }
    const std::string png = read_whole(tmp.path() + "/picture.png");
    if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        error = "gnuplot made no PNG: " + complaint;
        return false;
    }
    if (held.ending()) {
        error = "stopped by a signal";
        return false;
    }
    // The target is whole or untouched; a link is followed, a device written into.
    std::string why;
    if (!output::write_whole(path, png, why)) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace analysis
