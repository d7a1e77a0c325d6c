#include "player/schedule.h"

namespace sweep {

namespace {

constexpr uint32_t LOG_WEIGHT = uint32_t{1} << 24;

uint32_t weight(uint16_t increment, shape s) { return s == shape::linear ? 1 : LOG_WEIGHT / increment; }

// The edge the increment with weights up to `sum` (of `total`) ends at: ceil(n sum / total).
// n < 2^32 and total < 2^28 (16769 weights of at most 2^24), so n sum fits in 64 bits.
uint32_t end_edge(uint32_t n, uint64_t sum, uint64_t total) {
    return static_cast<uint32_t>((n * sum + total - 1) / total);
}

}  // namespace

void builder::add(uint16_t increment, uint32_t edges) {
    last_ = increment;
    while (edges) {
        const uint32_t part = edges > MAX_RECORD_EDGES ? MAX_RECORD_EDGES : edges;
        if (records_ < MAX_RECORDS)
            put_(static_cast<uint16_t>(records_ * RECORD_BYTES), record(increment, part));
        records_++;
        edges -= part;
    }
}

void builder::sweep(uint16_t a, uint16_t b, uint32_t edges, shape s) {
    swept_ = {a, b, edges, s};
    walk(false);
    last_ = b;
}

// The sweep's steps from a to b, or the same steps from b back to a: each increment's
// edges are the same either way.
void builder::walk(bool back) {
    const auto [a, b, edges, s] = swept_;
    const int dir = b >= a ? 1 : -1;
    const uint16_t count = static_cast<uint16_t>((b - a) * dir + 1);
    uint64_t total = 0;
    for (uint16_t k = 0; k < count; k++) total += weight(static_cast<uint16_t>(a + dir * k), s);
    uint64_t sum = back ? total : 0;  // of the weights up to and with the k-th
    for (uint16_t j = 0; j < count; j++) {
        const uint16_t k = back ? static_cast<uint16_t>(count - 1 - j) : j;
        const uint16_t increment = static_cast<uint16_t>(a + dir * k);
        const uint32_t w = weight(increment, s);
        const uint64_t before = back ? sum - w : sum;
        sum = back ? before : sum + w;
        const uint32_t from = end_edge(edges, before, total), to = end_edge(edges, before + w, total);
        if (to > from) add(increment, to - from);
    }
}

void builder::finish(repeat r) {
    again_ = 0;
    bounce_ = false;
    if (r == repeat::triangle) {
        // Both legs written out, the way back as the records of the way up in reverse, so
        // the loop plays a triangle as a saw, with no turn to make; where they do not both
        // fit, the loop turns round at each end of the one leg.
        if (records_ * 2 > MAX_RECORDS) {
            bounce_ = true;
            return;
        }
        walk(true);
    }
    if (r != repeat::once) return;
    // One record of the longest kind, read again each time it runs out: a hold costs
    // the loop a read every 65536 edges.
    again_ = static_cast<uint16_t>(records_ * RECORD_BYTES);
    add(last_, MAX_RECORD_EDGES);
}

bool steps_reader::feed(const char *text, uint32_t length) {
    for (uint32_t i = 0; i < length && error_ == error::none && !ended_; i++) {
        const char c = text[i];
        if (c == '\x1A') {
            ended_ = true;  // DOS's end of a text file
        } else if (c == '\n') {
            if (!end_line()) return false;
        } else if (comment_) {
        } else if (c == ';' || c == '#') {
            if (!end_token()) return false;
            comment_ = true;
        } else if (c >= '0' && c <= '9') {
            if (!in_token_ && ++tokens_ > 2) return fail(error::not_a_step);
            in_token_ = true;
            const uint32_t d = static_cast<uint32_t>(c - '0');
            if (value_ > (UINT32_MAX - d) / 10) return fail(tokens_ == 1 ? error::increment : error::edges);
            value_ = value_ * 10 + d;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
            if (!end_token()) return false;
        } else {
            return fail(error::not_a_step);
        }
    }
    return error_ == error::none;
}

bool steps_reader::end_token() {
    if (!in_token_) return true;
    in_token_ = false;
    numbers_[tokens_ - 1] = value_;
    value_ = 0;
    if (tokens_ == 1 && numbers_[0] > MAX_INCREMENT) return fail(error::increment);
    if (tokens_ == 2 && !numbers_[1]) return fail(error::edges);
    return true;
}

bool steps_reader::end_line() {
    if (!end_token()) return false;
    if (tokens_ == 1) return fail(error::not_a_step);
    if (tokens_ == 2) {
        builder_.add(static_cast<uint16_t>(numbers_[0]), numbers_[1]);
        steps_++;
    }
    tokens_ = 0;
    comment_ = false;
    line_++;
    return true;
}

bool steps_reader::finish() {
    if (error_ != error::none) return false;
    // A last line without its newline still counts.
    if ((tokens_ || in_token_) && !end_line()) return false;
    if (!steps_) return fail(error::no_steps);
    return true;
}

}  // namespace sweep
