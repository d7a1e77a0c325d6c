#include "maker/points.h"

#include <stdio.h>

#include "common/printable.h"
#include "maker/dmath.h"
#include "maker/formula.h"
#include "platform/work.h"

namespace maker {

namespace {

constexpr double SAMPLE = 0x1p-15;  // one sample, as a part of the cycle
constexpr int LINE = 256;

bool blank(char c) { return c == ' ' || c == '\t'; }

// Lines of a file, read a block at a time; CR LF and LF both end a line.
class line_reader {
   public:
    explicit line_reader(FILE *f) : f_(f) {}

    // The next line without its end; false at the end of the file or on a failed read
    // (failed() says which). too_long: the line has more than LINE - 1 characters (it
    // is not read further: a stream without line ends could go on for ever). bad: where
    // the line's first control character is (a tab and the CR of CR LF are blanks), from
    // 1, with the character; 0 when it has none.
    bool next(char *line, bool &too_long, int &bad, char &bad_char) {
        int n = 0;
        too_long = false;
        bad = 0;
        for (;;) {
            if (at_ == have_) {
                have_ = static_cast<int>(fread(block_, 1, sizeof block_, f_));
                at_ = 0;
                if (have_ <= 0) {
                    have_ = 0;
                    if (!n) return false;
                    break;  // the last line, with no end
                }
            }
            char c = block_[at_++];
            if (c == '\n') break;
            const unsigned char u = static_cast<unsigned char>(c);
            if (!bad && n < LINE && ((u < 0x20 && c != '\t' && c != '\r') || u == 0x7F)) {
                bad = n + 1;
                bad_char = c;
                c = ' ';  // kept out of the text, which a NUL would end
            }
            if (n == LINE) {
                too_long = true;
                break;
            }
            line[n++] = c;
        }
        if (n > 0 && line[n - 1] == '\r') n--;
        for (int k = 0; k < n && !bad; k++)  // a CR is a line's end only before its LF
            if (line[k] == '\r') bad = k + 1, bad_char = '\r';
        too_long = too_long || n > LINE - 1;
        line[n < LINE ? n : LINE - 1] = 0;
        return true;
    }

    bool failed() const { return ferror(f_) != 0; }

   private:
    FILE *f_;
    char block_[512];
    int have_ = 0, at_ = 0;
};

// The values of one line; fields 0 for a line with none. False, with bad at the
// field that is no number.
bool parse_line(const char *line, double *values, int &fields, const char *&bad) {
    fields = 0;
    const char *c = line;
    while (blank(*c)) c++;
    while (*c && *c != '#') {
        bad = c;
        const bool minus = *c == '-';
        if (*c == '-' || *c == '+') c++;
        double v;
        const int n = number_at(c, v);
        if (!n || !dmath::finite(v)) return false;
        c += n;
        // A field ends at a blank, a separator, a comment or the end of the line.
        if (*c && *c != '#' && !blank(*c) && *c != ',' && *c != ';') return false;
        if (fields < 3) values[fields] = minus ? -v : v;
        fields++;
        while (blank(*c)) c++;
        if (*c == ',' || *c == ';') {
            c++;
            while (blank(*c)) c++;
            bad = c;
            if (!*c || *c == '#') return false;  // a separator with no value after it
        }
    }
    return true;
}

// Samples whose phase q (n / 32768, plus shift) lies in [a, b), on the line from a to b.
struct point {
    double phase, value;
};

void fill(point a, point b, int32_t from, int32_t to, double shift) {
    for (int32_t n = from; n < to; n++) {
        const double q = n * SAMPLE + shift;
        const double t = (q - a.phase) / (b.phase - a.phase);
        work_set(static_cast<uint16_t>(n), a.value + (b.value - a.value) * t);
    }
}

// The first sample at or after phase q (0 <= q <= 1).
int32_t first_at(double q) { return static_cast<int32_t>(dmath::ceil(q * TABLE_SIZE)); }

}  // namespace

void spread_values(int32_t count) {
    // Downward, so that the values sample n needs (k and k + 1 <= n, and 0) are still
    // the originals when it is written.
    for (int32_t n = TABLE_SIZE - 1; n >= 0; n--) {
        const int32_t pos = n * count, k = pos >> 15;
        const double t = (pos & 0x7FFF) * SAMPLE;
        const double a = work_get(static_cast<uint16_t>(k));
        const double b = work_get(static_cast<uint16_t>(k + 1 < count ? k + 1 : 0));
        work_set(static_cast<uint16_t>(n), a + (b - a) * t);
    }
}

namespace {

// A line's own faults: a control character, too many characters, a field that is no
// number. False with the fault; else the line's values (fields 0 for a line with none).
bool line_values(char *line, bool too_long, int bad, char bad_char, int32_t number, double *v, int &fields,
                 problem &p) {
    if (bad) {
        p.count = bad;
        printable::copy(p.found, sizeof p.found, &bad_char, 1);
        return fail(p, fault::bad_line_character, number);
    }
    if (too_long) return fail(p, fault::line_too_long, number);
    const char *field;
    if (!parse_line(line, v, fields, field)) {
        quote(p, field, 20);
        for (char *c = p.found; *c; c++)
            if (blank(*c) || *c == ',' || *c == ';' || *c == '#') *c = 0;
        return fail(p, fault::not_a_number_line, number);
    }
    return true;
}

// The points read so far, and what each new line must agree with: as many values as the
// first line, phases in 0..1 and never decreasing. Points of a phase and a value are
// drawn into the work area as they come; values alone are kept, spread at the end.
struct cycle_points {
    int32_t count = 0, columns_line = 0;
    int columns = 0;
    point first{0, 0}, last{0, 0};

    bool take(const double *v, int fields, int32_t number, problem &p) {
        if (fields > 2) {
            p.count = fields;
            return fail(p, fault::too_many_fields, number);
        }
        if (!columns) columns = fields, columns_line = number;
        if (fields != columns) {
            p.count = fields;
            p.other = columns_line;
            p.low = columns;
            return fail(p, fault::fields_change, number);
        }
        if (count == (columns == 1 ? MAX_VALUES : MAX_POINTS)) {
            p.count = count;
            return fail(p, fault::too_many_values);
        }
        if (columns == 1) {
            work_set(static_cast<uint16_t>(count), v[0]);
        } else {
            const point q{v[0], v[1]};
            if (!(q.phase >= 0 && q.phase <= 1)) return fail(p, fault::phase_range, number);
            if (count && q.phase < last.phase) return fail(p, fault::phase_order, number);
            if (!count)
                first = q;
            else
                fill(last, q, first_at(last.phase), first_at(q.phase), 0);
            last = q;
        }
        count++;
        return true;
    }

    // The whole cycle: at least two points, the last joined back to the first.
    bool close(problem &p) {
        if (count < 2) {
            p.count = count;
            return fail(p, fault::too_few_points);
        }
        if (columns == 1) {
            spread_values(count);
        } else {
            // From the last point round to the first, a cycle on.
            const point next{first.phase + 1, first.value};
            fill(last, next, first_at(last.phase), TABLE_SIZE, 0);
            fill(last, next, 0, first_at(first.phase), 1);
        }
        return true;
    }
};

}  // namespace

bool read_points(const char *path, problem &p) {
    p.text = path;
    FILE *f = fopen(path, "rb");
    if (!f) return fail(p, fault::cannot_open);
    line_reader lines(f);
    cycle_points cycle;
    char line[LINE];
    bool too_long, ok = true;
    int bad;
    char bad_char = 0;
    for (int32_t number = 1; ok && lines.next(line, too_long, bad, bad_char); number++) {
        double v[3];
        int fields = 0;
        ok = line_values(line, too_long, bad, bad_char, number, v, fields, p) &&
             (!fields || cycle.take(v, fields, number, p));
    }
    if (ok && lines.failed()) ok = fail(p, fault::cannot_read);
    fclose(f);
    return ok && cycle.close(p);
}

}  // namespace maker
