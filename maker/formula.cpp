/*
 * Turns a formula's text into a program in postfix order and runs it over one cycle of samples.
 * compile() hands the text to a recursive-descent parser, which writes the steps of the operands
 * before that of their operator, so that a stack of doubles is all the program needs. evaluate()
 * then runs the steps over blocks of samples, or over one sample at a time where there are jumps,
 * and leaves the values in the work area. The stack is one static array shared by all runs, so two
 * evaluations must not overlap. evaluate() is for a program that compile() returned true for.
 */
#include "maker/formula.h"

#include <math.h>

#include "common/printable.h"
#include "maker/dmath.h"
#include "platform/work.h"

namespace maker {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct name_entry {
    const char *name;
    int args;  // -1: a value, not a function
    op code;
};

// The names must be in lower case, since find_name() folds only the text. An entry with args -1
// needs care in parser::name(), where a value other than x is compiled as pi.
const name_entry NAMES[] = {
    {"x", -1, op::x},        {"pi", -1, op::number},  {"sin", 1, op::sin},   {"cos", 1, op::cos},
    {"tan", 1, op::tan},     {"abs", 1, op::abs},     {"sqrt", 1, op::sqrt}, {"exp", 1, op::exp},
    {"log", 1, op::log},     {"floor", 1, op::floor}, {"ceil", 1, op::ceil}, {"min", 2, op::min},
    {"max", 2, op::max},     {"tri", 1, op::tri},     {"saw", 1, op::saw},   {"sqr", 1, op::sqr},
    {"pulse", 2, op::pulse}, {"noise", 1, op::noise},
};

// Name and text must end together: "sine" has a character left over at sin, and "s" leaves some of
// the name, so neither matches. nullptr when no entry fits.
const name_entry *find_name(const char *text, int length) {
    for (const name_entry &e : NAMES) {
        int k = 0;
        while (k < length && e.name[k] && e.name[k] == lower(text[k])) k++;
        if (k == length && !e.name[k]) return &e;
    }
    return nullptr;
}

// Binding strength of the operators between operands; 0: none.
enum : int { NONE = 0, CHOICE = 1, COMPARE = 2, SUM = 3, PRODUCT = 4, UNARY = 5, POWER = 6 };

// A token is a place in the text, not a copy of it. The default, an end of no length at 0, lets
// the first next() start at the first character.
struct token {
    enum kind_t { end, number, name, oper } kind = end;
    int at = 0;      // offset in the text
    int length = 0;  // characters
    double value = 0;
    char c = 0, c2 = 0;  // an operator's characters
};

class parser {
   public:
    // text[length] must be readable and no part of a token, as a NUL is: next() and number_at()
    // look past the character at hand without checking the length.
    parser(const char *text, int32_t length, program &out, problem &p)
        : text_(text), length_(length), out_(out), p_(p) {
        // Looked for before the formula is read: a NUL, which ends a C string, must not
        // hide what follows it from the parse.
        for (int32_t k = 0; k < length_ && bad_at_ < 0; k++)
            if (bad(text_[k])) bad_at_ = k;
        next();
    }

    // A bad character is reported before any syntax error, even one to its left. expression(0)
    // stops at the first token that joins no operands, so the 3 of "2 3" or an unmatched ")" is
    // caught here.
    bool whole() {
        if (bad_at_ >= 0) return bad_character();
        if (!expression(0)) return false;
        if (tok_.kind != token::end) return expected("an operator or the end");
        return true;
    }

   private:
    // Every control character but the blanks is no part of a formula.
    static bool bad(char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F;
    }

    bool bad_character() {
        printable::copy(p_.found, sizeof p_.found, text_ + bad_at_, 1);
        return fail(p_, fault::bad_character, bad_at_ + 1);
    }

    void next() {
        // The old token's end must be read before tok_ is cleared. At the end of the text the kind
        // stays end with length 0, so further calls stay there.
        int k = tok_.at + tok_.length;
        while (k < length_ && (text_[k] == ' ' || text_[k] == '\t' || text_[k] == '\r' || text_[k] == '\n'))
            k++;
        tok_ = {};
        tok_.at = k;
        if (k >= length_) return;
        const char c = text_[k];
        if (digit(c) || (c == '.' && digit(text_[k + 1]))) {
            tok_.kind = token::number;
            tok_.length = number_at(text_ + k, tok_.value);
            return;
        }
        if (letter(c)) {
            tok_.kind = token::name;
            while (letter(text_[k + tok_.length]) || digit(text_[k + tok_.length])) tok_.length++;
            return;
        }
        // Any other character becomes an operator, known or not. One without a meaning gets no
        // binding strength and starts no operand, so the parser stops at it with its place.
        tok_.kind = token::oper;
        tok_.c = c;
        tok_.length = 1;
        const char d = text_[k + 1];
        if (d == '=' && (c == '<' || c == '>' || c == '=' || c == '!')) {
            tok_.c2 = d;
            tok_.length = 2;
        }
    }

    bool is(char c) const { return tok_.kind == token::oper && tok_.c == c && !tok_.c2; }

    // The strength of the operator at hand between two operands.
    int binding() const {
        if (tok_.kind != token::oper) return NONE;
        if (tok_.c2) return tok_.c == '!' || tok_.c == '=' || tok_.c == '<' || tok_.c == '>' ? COMPARE : NONE;
        switch (tok_.c) {
            case '?':
                return CHOICE;
            case '<':
            case '>':
                return COMPARE;
            case '+':
            case '-':
                return SUM;
            case '*':
            case '/':
                return PRODUCT;
            case '^':
                return POWER;
        }
        return NONE;
    }

    bool expected(const char *what) {
        p_.text = what;
        quote(p_, text_ + tok_.at, 20);  // nothing: the end
        return fail(p_, fault::syntax, tok_.at + 1);
    }

    // Gives the index of the new step, which the jumps need to have their targets filled in later,
    // or -1 when the program is full.
    int emit(op code, uint16_t arg = 0) {
        if (out_.count == MAX_STEPS) return fail(p_, fault::too_long, tok_.at + 1), -1;
        out_.steps[out_.count] = {code, arg};
        return out_.count++;
    }

    // Each number takes a slot of its own, even when it repeats an earlier one; the step carries
    // only the index.
    bool emit_number(double v) {
        if (out_.number_count == MAX_NUMBERS) return fail(p_, fault::too_long, tok_.at + 1);
        out_.numbers[out_.number_count] = v;
        return emit(op::number, out_.number_count++) >= 0;
    }

    // Operands and operators that bind at least as strongly as least.
    bool expression(int least) {
        // Parentheses, arguments, signs and right operands go one level deeper, but a long 1+2+3
        // does not add up, as each operand returns before the next. The limit bounds the recursion
        // here and also the rows run() needs. A failure leaves depth_ raised, which is harmless
        // because the parse ends with it.
        if (++depth_ > MAX_DEPTH) return fail(p_, fault::too_deep, tok_.at + 1);
        if (!operand()) return false;
        // The test for NONE is needed because least may be 0 as well. In 8-4-2 the right operand
        // is read with SUM + 1 = 4, so it stops at the second minus and the result is (8-4)-2. In
        // 2^3^2 it is read with POWER itself, takes the second ^ too, and gives 2^9 = 512.
        for (int b; (b = binding()) && b >= least;) {
            // Kept because next() overwrites tok_, while the operator's step goes out only after
            // its right operand: x-1 becomes x, number, sub.
            const token o = tok_;
            next();
            if (b == CHOICE) {
                // The jump goes out with no target until the branch's length is known. x ? 1 : 2
                // becomes 0: x, 1: jump_if_zero to 4, 2: number, 3: jump to 5, 4: number. Step 5
                // is whatever follows the choice, or the program's end.
                const int skip = emit(op::jump_if_zero);
                if (skip < 0 || !expression(0)) return false;
                if (!is(':')) return expected("\":\" of \"?:\"");
                next();
                const int over = emit(op::jump);
                if (over < 0) return false;
                out_.steps[skip].arg = out_.count;
                if (!expression(CHOICE)) return false;  // c ? a : d ? e : f is c ? a : (d ? e : f)
                out_.steps[over].arg = out_.count;
                continue;
            }
            // ^ groups to the right, the others to the left.
            if (!expression(b == POWER ? POWER : b + 1)) return false;
            if (emit(binary(o)) < 0) return false;
        }
        depth_--;
        return true;
    }

    static op binary(const token &o) {
        if (o.c2) return o.c == '<' ? op::le : o.c == '>' ? op::ge : o.c == '=' ? op::eq : op::ne;
        switch (o.c) {
            case '<':
                return op::lt;
            case '>':
                return op::gt;
            case '+':
                return op::add;
            case '-':
                return op::sub;
            case '*':
                return op::mul;
            case '/':
                return op::div;
        }
        return op::pow;
    }

    bool operand() {
        if (is('-') || is('+')) {
            const bool minus = is('-');
            next();
            // UNARY lies between PRODUCT and POWER: in -x^2 the power is taken first and then
            // negated, while in -x*2 the operand ends before the * and the negated x is
            // multiplied. As a sign is part of an operand, 2^-3 works too.
            if (!expression(UNARY)) return false;
            return !minus || emit(op::neg) >= 0;
        }
        if (tok_.kind == token::number) {
            // number_at() gives infinity for a number such as 1e999. Refusing it here keeps every
            // number in the program finite.
            if (!dmath::finite(tok_.value)) {
                p_.text = "a number a double can hold";
                quote(p_, text_ + tok_.at, tok_.length);
                return fail(p_, fault::syntax, tok_.at + 1);
            }
            const double v = tok_.value;
            next();
            return emit_number(v);
        }
        if (is('(')) {
            next();
            if (!expression(0)) return false;
            if (!is(')')) return expected("\")\"");
            next();
            return true;
        }
        if (tok_.kind == token::name) return name();
        return expected("a number, a name or \"(\"");
    }

    bool name() {
        const token n = tok_;
        const name_entry *e = find_name(text_ + n.at, n.length);
        if (!e) {
            quote(p_, text_ + n.at, n.length);
            return fail(p_, fault::unknown_name, n.at + 1);
        }
        next();
        if (e->args < 0) return e->code == op::x ? emit(op::x) >= 0 : emit_number(dmath::PI);
        if (!is('(')) return expected("\"(\" after the function's name");
        next();
        int given = 0;
        if (!is(')')) {
            for (;;) {
                if (!expression(0)) return false;
                given++;
                if (!is(',')) break;
                next();
            }
        }
        if (!is(')')) return expected("\",\" or \")\"");
        next();
        // Judged after the arguments are parsed, so a fault inside them is reported first. min(1,
        // 2, 3) arrives with given 3 against 2, and sin() with 0 against 1; the place reported is
        // the name's.
        if (given != e->args) {
            quote(p_, e->name);
            p_.count = e->args;
            p_.other = given;
            return fail(p_, fault::arity, n.at + 1);
        }
        return emit(e->code) >= 0;
    }

    const char *text_;
    int32_t length_;
    int32_t bad_at_ = -1;  // the first bad character; -1: none
    program &out_;
    problem &p_;
    token tok_;
    int depth_ = 0;
};

constexpr double GRID = 34359738368.0;  // 2^35

// Each step can be undone, the multipliers being odd, so two different inputs never give the same
// output.
uint32_t mix(uint32_t h) {  // a 32-bit finaliser: every input bit moves every output bit
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

}  // namespace

// The scan has no length to go by and stops at the first character that does not fit, so the text
// needs an end such as a NUL. v is left untouched when the result is 0. For 2.5E+2, m becomes 25
// and scale -1; the exponent raises scale to 1, and 25 * 10 gives 250.
int number_at(const char *text, double &v) {
    // Digits go in exactly while they fit in 53 bits; the power of ten is one exact
    // double up to 10^22, so most numbers come out correctly rounded, and all of them
    // the same way on every build.
    double m = 0;
    int k = 0, scale = 0;
    bool any = false;
    for (; digit(text[k]); k++, any = true) m = m * 10 + (text[k] - '0');
    if (text[k] == '.') {
        for (k++; digit(text[k]); k++, any = true) {
            m = m * 10 + (text[k] - '0');
            scale--;
        }
    }
    if (!any) return 0;
    // An e belongs to the number only with a digit behind it, a sign between them allowed.
    // Otherwise the number ends before it: 2e is a 2 followed by the name e.
    if ((text[k] == 'e' || text[k] == 'E') &&
        (digit(text[k + 1]) || ((text[k + 1] == '+' || text[k + 1] == '-') && digit(text[k + 2])))) {
        k++;
        const bool negative = text[k] == '-';
        if (text[k] == '+' || text[k] == '-') k++;
        int e = 0;
        // Further digits are passed over but no longer added once e reaches 100000, so it cannot
        // overflow; that is far beyond the range of a double already.
        for (; digit(text[k]); k++)
            if (e < 100000) e = e * 10 + (text[k] - '0');
        scale += negative ? -e : e;
    }
    // Done in pieces of at most 10^22, beyond which the power itself would be rounded: 1e30 is
    // multiplied by 10^22 and then by 10^8. The loop ends early at zero or infinity, which no
    // further factor can change.
    while (scale > 0 && m != 0 && dmath::finite(m)) {
        const int s = scale < 22 ? scale : 22;
        double p = 1;
        for (int i = 0; i < s; i++) p *= 10;
        m *= p;
        scale -= s;
    }
    // Dividing by an exact 10^3 rounds once; multiplying by 10^-3, which no double holds exactly,
    // would round twice.
    while (scale < 0 && m != 0) {
        const int s = -scale < 22 ? -scale : 22;
        double p = 1;
        for (int i = 0; i < s; i++) p *= 10;
        m /= p;
        scale += s;
    }
    v = m;
    return k;
}

// Taking away the floor brings negative angles into the cycle as well: -pi/2 gives -0.25, and less
// its floor of -1 that is 0.75.
double cycle_phase(double x) {
    if (!dmath::finite(x)) return dmath::nan();
    double p = x / dmath::TWO_PI;
    p -= dmath::floor(p);
    // x = 2 pi n / 32768 gives p a hair from n / 32768; the grid puts it there.
    p = dmath::floor(p * GRID + 0.5) / GRID;
    // Rounding to the grid can reach 1 for a phase within 2^-36 of the cycle's end, and that is
    // phase 0 again.
    return p >= 1 ? p - 1 : p;
}

// Only the floor of the seed counts, so 1.2 and 1.9 give the same noise. The limits come before
// the cast because converting a double outside the range of int32_t is undefined.
double noise(double seed, int32_t n) {
    const double s = dmath::floor(seed);
    const int32_t whole = dmath::is_nan(s)    ? 0
                          : s < -2147483648.0 ? INT32_MIN
                          : s > 2147483647.0  ? INT32_MAX
                                              : static_cast<int32_t>(s);
    // The seed is mixed before n is added: with a plain sum, seed 1 at sample 0 would equal seed 0
    // at sample 1, and one noise would be another one shifted. h >> 8 is at most 2^24 - 1, so the
    // result stays just below 1.
    const uint32_t h = mix(mix(static_cast<uint32_t>(whole) + 0x9E3779B9u) + static_cast<uint32_t>(n));
    return (h >> 8) * 0x1p-23 - 1.0;  // 24 bits: exact in a double
}

// Clearing the counts lets one program be compiled into again. After false it holds the steps up
// to the fault and must not be run.
bool compile(const char *text, int32_t length, program &out, problem &p) {
    out.count = out.number_count = 0;
    parser parse(text, length, out, p);
    return parse.whole();
}

namespace {

// Samples run a step at a time, each step over a block of them: the dispatch costs
// once a block. A formula with ?: runs one sample at a time, where its jumps apply.
constexpr int BLOCK = 16;
// At most one value waits in each level of the formula's nesting; row 0 stands below
// the first, so that the top is always some row.
double stack[MAX_DEPTH + 4][BLOCK];

struct block_run {
    int32_t n0;           // the block's first sample
    int count;            // its samples
    fault failed[BLOCK];  // the first fault of each sample; none while it has none

    // Keeping the first fault makes 0/0 a division by zero, although its NaN is noticed right
    // after.
    void fail_at(int i, fault f) {
        if (failed[i] == fault::none) failed[i] = f;
    }
};

// The duty is a fraction of the cycle, not an angle, and only pulse reads it, so the other shapes
// may pass nullptr. tri passes 0, 1, 0, -1 at phases 0, 0.25, 0.5, 0.75; saw rises from 0 to just
// below 1, drops to -1 at 0.5 and climbs back to 0.
void shape(double *v, int count, op code, const double *duty) {
    for (int i = 0; i < count; i++) {
        const double q = cycle_phase(v[i]);
        switch (code) {
            case op::tri:
                v[i] = q < 0.25 ? 4 * q : q < 0.75 ? 2 - 4 * q : 4 * q - 4;
                break;
            case op::saw:
                v[i] = q < 0.5 ? 2 * q : 2 * q - 2;
                break;
            case op::sqr:
                v[i] = q < 0.5 ? 1 : -1;
                break;
            default:
                v[i] = q < duty[i] ? 1 : -1;
                break;  // pulse
        }
    }
}

// The program over samples n0 .. n0 + count - 1 (count 1 where it has jumps), into
// the work area; b.failed says which failed and how.
void run(const program &prog, block_run &b) {
    // Row 0 is set to 0 because the NaN check after each step looks at the top row, and that is
    // row 0 when jump_if_zero has taken the only value.
    for (int i = 0; i < b.count; i++) b.failed[i] = fault::none, stack[0][i] = 0;
    int sp = 1;
    const int count = b.count;
    for (uint16_t pc = 0; pc < prog.count; pc++) {
        const step s = prog.steps[pc];
        double *top = stack[sp - 1], *under = stack[sp > 1 ? sp - 2 : 0];
        auto each = [&](auto f) {
            for (int i = 0; i < count; i++) top[i] = f(top[i]);
        };
        auto pair = [&](auto f) {  // under = f(under, top), and one value less
            for (int i = 0; i < count; i++) under[i] = f(under[i], top[i]);
            sp--;
        };
        switch (s.code) {
            case op::number:
                for (int i = 0; i < count; i++) stack[sp][i] = prog.numbers[s.arg];
                sp++;
                break;
            case op::x:
                for (int i = 0; i < count; i++) stack[sp][i] = (b.n0 + i) * PHASE_STEP;
                sp++;
                break;
            case op::neg:
                each([](double v) { return -v; });
                break;
            case op::add:
                pair([](double a, double c) { return a + c; });
                break;
            case op::sub:
                pair([](double a, double c) { return a - c; });
                break;
            case op::mul:
                pair([](double a, double c) { return a * c; });
                break;
            case op::div:
                // Noted before the division, because a later step can hide the infinity: 1/(1/0)
                // would end as a finite 0.
                for (int i = 0; i < count; i++)
                    if (top[i] == 0) b.fail_at(i, fault::divide_by_zero);
                pair([](double a, double c) { return a / c; });
                break;
            case op::pow:
                for (int i = 0; i < count; i++)
                    if (under[i] == 0 && top[i] < 0) b.fail_at(i, fault::divide_by_zero);
                pair([](double a, double c) { return dmath::pow(a, c); });
                break;
            case op::lt:
                pair([](double a, double c) -> double { return a < c; });
                break;
            case op::le:
                pair([](double a, double c) -> double { return a <= c; });
                break;
            case op::gt:
                pair([](double a, double c) -> double { return a > c; });
                break;
            case op::ge:
                pair([](double a, double c) -> double { return a >= c; });
                break;
            case op::eq:
                pair([](double a, double c) -> double { return a == c; });
                break;
            case op::ne:
                pair([](double a, double c) -> double { return a != c; });
                break;
            case op::jump_if_zero:
                // top still points at the condition after sp drops. Only the first sample's
                // condition is read, so a program with jumps must run with count 1. The target is
                // set one short because the loop's pc++ follows.
                sp--;
                if (top[0] == 0) pc = s.arg - 1;
                break;
            case op::jump:
                pc = s.arg - 1;
                break;
            case op::sin:
                each([](double v) { return dmath::sin(v); });
                break;
            case op::cos:
                each([](double v) { return dmath::cos(v); });
                break;
            case op::tan:
                each([](double v) { return dmath::tan(v); });
                break;
            case op::abs:
                each([](double v) { return v < 0 ? -v : v; });
                break;
            case op::sqrt:
                each([](double v) { return sqrt(v); });
                break;
            case op::exp:
                each([](double v) { return dmath::exp(v); });
                break;
            case op::log:
                each([](double v) { return dmath::log(v); });
                break;
            case op::floor:
                each([](double v) { return dmath::floor(v); });
                break;
            case op::ceil:
                each([](double v) { return dmath::ceil(v); });
                break;
            case op::min:
                pair([](double a, double c) { return c < a ? c : a; });
                break;
            case op::max:
                pair([](double a, double c) { return c > a ? c : a; });
                break;
            case op::tri:
            case op::saw:
            case op::sqr:
                shape(top, count, s.code, nullptr);
                break;
            case op::pulse:
                shape(under, count, op::pulse, top);
                sp--;
                break;
            case op::noise:
                // The noise goes by the sample's number, not by x, so it is the same whether
                // samples run in blocks or singly.
                for (int i = 0; i < count; i++) top[i] = noise(top[i], b.n0 + i);
                break;
        }
        // A NaN ends its sample where it appears: it never meets a comparison, whose
        // answer for it an emulated x87 may get wrong.
        for (int i = 0; i < count; i++)
            if (dmath::is_nan(stack[sp - 1][i])) b.fail_at(i, fault::not_a_number), stack[sp - 1][i] = 0;
    }
    // Infinity is judged only at the end, so one on the way may still be brought back, as min(v,
    // 1) does with an infinite v. Failed samples are stored too; evaluate() returning false is
    // what marks them as no result.
    for (int i = 0; i < count; i++) {
        if (!dmath::finite(stack[1][i])) b.fail_at(i, fault::infinite);
        work_set(static_cast<uint16_t>(b.n0 + i), stack[1][i]);
    }
}

}  // namespace

// One jump anywhere makes the whole program run by single samples, since samples of a block could
// want different branches. A block is never cut short, so TABLE_SIZE must be a multiple of BLOCK.
// Blocks and samples are checked in rising order, so the sample reported is the lowest that fails.
bool evaluate(const program &prog, problem &p) {
    bool jumps = false;
    for (uint16_t k = 0; k < prog.count; k++)
        jumps = jumps || prog.steps[k].code == op::jump || prog.steps[k].code == op::jump_if_zero;
    block_run b;
    b.count = jumps ? 1 : BLOCK;
    for (b.n0 = 0; b.n0 < TABLE_SIZE; b.n0 += b.count) {
        run(prog, b);
        for (int i = 0; i < b.count; i++)
            if (b.failed[i] != fault::none) return fail(p, b.failed[i], b.n0 + i);
    }
    return true;
}

}  // namespace maker
