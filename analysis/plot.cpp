#include "analysis/plot.h"

#include "common/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace analysis {

namespace {

constexpr const char *TRACE = "#1f4e9c", *MARK = "#c0392b", *SPUR = "#d35400", *GUIDE = "#888888";
constexpr double DB_FLOOR = -200;  // the lowest level drawn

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

std::string read_all(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs gnuplot on script in dir; its complaints land in dir/gnuplot.err.
int run_gnuplot(const std::string &dir) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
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
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In TMPDIR as mktemp makes it, else /tmp; a TMPDIR that is no folder is an error, not
// a reason to write somewhere the user did not say.
struct temp_folder {
    const char *tmpdir = getenv("TMPDIR");
    std::string in = tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string path;
    int error = 0;
    temp_folder() {
        std::string tmpl = in + "/tabscope-XXXXXX";
        if (mkdtemp(tmpl.data()))
            path = tmpl;
        else
            error = errno;
    }
    ~temp_folder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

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

picture draw_recording(const waveform &sig, const figures &f, const std::optional<increment_info> &inc,
                       int width, int height) {
    picture p;
    p.width = width;
    p.height = height;
    const double rate = sig.rate_hz;

    // Scope: the first few cycles, as the DAC holds each code until the next edge.
    size_t shown = 256;
    if (f.tone && f.frequency_hz > 0) shown = static_cast<size_t>(ceil(SCOPE_CYCLES * rate / f.frequency_hz));
    shown = std::clamp<size_t>(shown, 16, 32768);
    shown = std::min(shown, sig.samples.size());
    series scope{"scope", {}};
    for (size_t i = 0; i < shown; i++)
        scope.points.emplace_back(1000.0 * static_cast<double>(i) / rate, sig.samples[i]);
    const double scope_end_ms = 1000.0 * static_cast<double>(shown) / rate;

    // Spectrum: the highest bin of each stretch, so no tone is lost between points.
    series spectrum{"spectrum", {}};
    double lowest = 0;
    const size_t bins = f.spectrum_dbfs.size();
    const size_t stretch = std::max<size_t>(1, (bins + SPECTRUM_POINTS - 1) / SPECTRUM_POINTS);
    for (size_t k = 0; k < bins; k += stretch) {
        size_t best = k;
        for (size_t j = k; j < std::min(bins, k + stretch); j++)
            if (f.spectrum_dbfs[j] > f.spectrum_dbfs[best]) best = j;
        const double level = std::max<double>(DB_FLOOR, f.spectrum_dbfs[best]);
        if (best > 0) lowest = std::min(lowest, level);  // the DC bin is emptied on purpose
        spectrum.points.emplace_back(static_cast<double>(best) * f.bin_hz, level);
    }
    const double bottom = std::max(DB_FLOOR, 20 * floor(lowest / 20));

    std::string c = "set multiplot\n";
    // Scope view, top.
    c += "set origin 0,0.63\nset size 1,0.37\n";
    c += "set title " +
         gnuplot_quote(base_name(sig.name) + ": the first " + std::to_string(shown) + " samples") +
         " noenhanced\n";
    c += "set xlabel 'time (ms)'\nset ylabel 'code'\nset key off\nset grid lc rgb '" + std::string(GUIDE) +
         "' dt 3\n";
    c += "set xrange [0:" + number(scope_end_ms) + "]\n";
    if (sig.bits == 8) {
        c += "set yrange [-6:261]\nset ytics (0, 64, 128, 192, 255)\n";
        c += "set arrow 1 from graph 0, first 128 to graph 1, first 128 nohead dt 2 lw 1.5 lc rgb '" +
             std::string(GUIDE) + "' front\n";
    } else {
        c += "set yrange [-32768:32767]\nset ytics (-32768, -16384, 0, 16384, 32767)\n";
    }
    c += "plot $scope using 1:2 with steps lw 1.5 lc rgb '" + std::string(TRACE) + "'\n";
    c += "unset arrow 1\n";

    // Spectrum, middle.
    c += "set origin 0,0.2\nset size 1,0.43\n";
    c += "set title 'spectrum' noenhanced\n";
    c += "set xlabel 'frequency (Hz)'\nset ylabel 'dBFS'\n";
    c += "set xrange [0:" + number(rate / 2) + "]\nset yrange [" + number(bottom) + ":10]\n";
    c += "set xtics autofreq\nset ytics autofreq\n";
    // The marks are named in the key, where their names cannot overlap however close they lie.
    c += "set key top right opaque box noenhanced\n";
    // A whole number of cycles puts every component on a bin of its own: lines, not a trace.
    const std::string B = number(bottom);
    std::string plot = f.windowed
                           ? "plot $spectrum using 1:2 with lines"
                           : "plot $spectrum using 1:(" + B + "):(0):($2-" + B + ") with vectors nohead";
    plot += " lw 1 lc rgb '" + std::string(TRACE) + "' notitle";
    if (f.tone) {
        p.data.push_back({"fundamental", {{f.frequency_hz, f.level_dbfs}}});
        plot += ", $fundamental using 1:2 with points pt 7 ps 1.5 lc rgb '" + std::string(MARK) + "' title " +
                gnuplot_quote("fundamental " + number(round(f.frequency_hz * 1000) / 1000) + " Hz, " +
                              number(round(f.level_dbfs * 100) / 100) + " dBFS");
        if (f.sfdr_db < 300) {
            const double spur_level = f.level_dbfs - f.sfdr_db;
            p.data.push_back({"spur", {{f.sfdr_frequency_hz, spur_level}}});
            plot += ", $spur using 1:2 with points pt 6 ps 2 lw 2 lc rgb '" + std::string(SPUR) + "' title " +
                    gnuplot_quote("largest spur " + number(round(f.sfdr_frequency_hz * 1000) / 1000) +
                                  " Hz, " + number(round(-f.sfdr_db * 100) / 100) + " dBc");
        }
    }
    // The figures, under the spectrum, in screen coordinates.
    const std::vector<std::string> lines = figure_lines(f, inc);
    for (size_t i = 0; i < lines.size(); i++)
        c += "set label " + std::to_string(10 + i) + " " + gnuplot_quote(lines[i]) +
             " at screen 0.06, screen " + number(0.15 - 0.035 * static_cast<double>(i)) +
             " noenhanced font ',11'\n";
    c += plot + "\n";
    c += "unset multiplot\n";
    p.data.push_back(std::move(scope));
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
    temp_folder tmp;
    if (tmp.path.empty()) {
        error = "cannot make a temporary folder in " + tmp.in + (tmp.in == "/tmp" ? "" : " (TMPDIR)") + ": " +
                strerror(tmp.error);
        return false;
    }
    {
        std::ofstream script(tmp.path + "/script.gp", std::ios::binary);
        script << gnuplot_script(p, "picture.png");
        if (!script.flush()) {
            error = "cannot write the gnuplot script in " + tmp.path;
            return false;
        }
    }
    const int status = run_gnuplot(tmp.path);
    if (status == 127) {
        error = "gnuplot is not installed (Debian package gnuplot-nox)";
        return false;
    }
    std::string complaint = read_all(tmp.path + "/gnuplot.err");
    if (status != 0) {
        if (complaint.size() > 2000) complaint.resize(2000);
        error = "gnuplot failed (status " + std::to_string(status) + "):\n" + complaint;
        return false;
    }
    const std::string png = read_all(tmp.path + "/picture.png");
    if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        error = "gnuplot made no PNG:\n" + complaint;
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
