#include "machine/pc.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "common/output/file_identity.h"
#include "common/output/write_whole.h"

namespace machine {

// The outputs are emptied when the program plays: neither may be a file the program is
// given, nor another output.
bool outputs_are_their_own(const settings &s, std::string &error) {
    std::vector<output::named_output> outputs;
    if (!s.record.empty()) outputs.push_back({"DDS_RECORD=" + s.record, s.record});
    if (!s.report.empty()) outputs.push_back({"DDS_REPORT=" + s.report, s.report});
    for (const auto &[setting, path] : s.more_outputs) outputs.push_back({setting, path});
    return output::distinct(outputs, s.keep, error);
}

bool pc::configure(const settings &s, uint64_t ticks_per_second, std::string &error,
                   output::streamed_file::waiting wait) {
    if (!outputs_are_their_own(s, error)) return false;
    const uint16_t base = s.lpt_base < 0 ? LPT1_BASE : static_cast<uint16_t>(s.lpt_base);
    lpt_ = printer_port(base, sample_clock(s.clock_hz, s.clock_level, ticks_per_second),
                        edge_pattern(s.ack_level, s.ack_changes, s.ack_every));
    status_port_ = lpt_.status_port();
    card_data_ = base;
    pic_ = pic8259(s.pic_mask);
    keyboard_ = bios_keyboard(s.locks, s.keys, s.keys_after);
    rtc_ = mc146818(s.rtc, s.rtc_uip_reads, ticks_per_second);
    dos_ = dos_clock(s.dos);
    interrupts_enabled_ = true;
    record_path_ = s.record;
    std::string why;
    if (!record_path_.empty()) {
        if (!recorder_.prepare(record_path_, s.clock_hz ? s.clock_hz : 1, why, wait)) {
            error = "DDS_RECORD=" + record_path_ + ": the recording " + why;
            return false;
        }
        if (output::is_terminal(record_path_)) {
            recorder_.discard();
            error =
                "DDS_RECORD=" + record_path_ +
                ": the recording is a terminal, which would take the WAV's bytes for its commands; record to "
                "a file, a FIFO or a pipe";
            return false;
        }
        lpt_.record_to(&recorder_);
        // A scripted stop records at least as many samples as edges before it.
        if (s.keys && s.keys_after > recorder_.most() && recorder_.is_wav_file()) {
            recorder_.discard();
            char at_clock[96] = "";
            if (s.clock_hz)
                snprintf(at_clock, sizeof at_clock, " (%.3f s at DDS_CLOCK_HZ=%u)",
                         double(recorder_.most()) / s.clock_hz, unsigned(s.clock_hz));
            error = "DDS_RECORD=" + record_path_ +
                    ": a run stopped at DDS_KEY_AFTER=" + std::to_string(s.keys_after) +
                    " records as many samples, and a WAV file holds at most " +
                    std::to_string(recorder_.most()) + at_clock +
                    "; a FIFO or a pipe takes any number; nothing was played";
            return false;
        }
        // A scripted stop: the length is known before the run, and a stream's header says it.
        if (s.keys && s.keys_after) recorder_.expect(s.keys_after);
    }
    if (!s.report.empty() && !report_.prepare(s.report, wait, why)) {
        recorder_.discard();
        error = "DDS_REPORT=" + s.report + ": the report " + why;
        return false;
    }
    return true;
}

void pc::begin() {
    if (begun_) return;
    begun_ = true;
    // What fails here is said by finish(), which finds the file not open.
    std::string why;
    recorder_.begin(why);
    if (report_.prepared()) report_.create(why);
}

void pc::stream_to(sample_sink *sink, size_t chunk) {
    sink_ = sink;
    recorder_.stream_to(sink, chunk);
    lpt_.record_to(&recorder_);
}

uint8_t pc::in_other(uint16_t port, uint64_t now) {
    if (!begun_) begin();
    if (lpt_.decodes(port)) return lpt_.read(port, now);
    switch (port) {
        case pic8259::MASK_PORT:
            return pic_.read_mask();
        case mc146818::DATA_PORT:
            return rtc_.read(now);
        default:
            return 0xFF;  // nothing answers: the bus floats high
    }
}

void pc::out_other(uint16_t port, uint8_t value, uint64_t now) {
    if (!begun_) begin();
    if (port == diverted_) return divert_(value);
    if (lpt_.decodes(port)) return lpt_.write(port, value, now);
    switch (port) {
        case pic8259::MASK_PORT:
            return pic_.write_mask(value, interrupts_enabled_);
        case mc146818::INDEX_PORT:
            return rtc_.select(value);
        case mc146818::DATA_PORT:
            return rtc_.write(value, now);
        default:
            return;
    }
}

void pc::write_report(FILE *f) const {
    if (!port_lines_.empty()) {
        fputs(port_lines_.c_str(), f);
        write_machine_report(f);
        return;
    }
    write_card_report(f);
    write_machine_report(f);
    fprintf(f, "recording_samples=%llu\n", static_cast<unsigned long long>(recorder_.samples()));
    if (sink_) sink_->report(f);
}

void pc::write_card_report(FILE *f) const {
    fprintf(f, "edges_seen=%llu\n", static_cast<unsigned long long>(lpt_.edges_seen()));
    fprintf(f, "samples_written=%llu\n", static_cast<unsigned long long>(lpt_.samples_written()));
    fprintf(f, "edges_lost=%llu\n", static_cast<unsigned long long>(lpt_.edges_lost()));
    if (lpt_.first_write_edge() < 0)
        fprintf(f, "first_write_edge=none\n");
    else
        fprintf(f, "first_write_edge=%lld\n", static_cast<long long>(lpt_.first_write_edge()));
}

void pc::write_machine_report(FILE *f) const {
    fprintf(f, "mask_on_entry=0x%02x\n", pic_.initial_mask());
    fprintf(f, "mask_on_exit=0x%02x\n", pic_.read_mask());
    fprintf(f, "mask_writes=");
    for (size_t i = 0; i < pic_.writes().size(); i++) fprintf(f, "%s0x%02x", i ? " " : "", pic_.writes()[i]);
    fprintf(f, "\nmask_writes_with_interrupts_enabled=%llu\n",
            static_cast<unsigned long long>(pic_.writes_with_interrupts_enabled()));
    for (const dos_clock::request &r : dos_.requests()) {
        if (r.date)
            fprintf(f, "setdate=%04d-%02d-%02d", r.a, r.b, r.c);
        else
            fprintf(f, "settime=%02d:%02d:%02d.%02d", r.a, r.b, r.c, r.d);
        fprintf(f, " %s\n", r.accepted ? "accepted" : "refused");
    }
    const calendar &c = dos_.now();
    fprintf(f, "dos_clock=%04d-%02d-%02d %02d:%02d:%02d.%02d\n", c.year, c.month, c.day, c.hour, c.minute,
            c.second, c.hsecond);
}

bool pc::finish(std::string &error) {
    if (!begun_ && !lpt_.edges_seen() && !lpt_.samples_written()) {
        recorder_.discard();  // the program never played: its outputs stay as they were
        report_.discard();
        return true;
    }
    begin();
    std::vector<std::string> failures;
    std::string why;
    if (recorder_.is_open() && !recorder_.finish(lpt_.edges_seen(), why))
        failures.push_back("DDS_RECORD=" + record_path_ + ": the recording " + why);
    if (report_.prepared()) {
        char *text = nullptr;
        size_t size = 0;
        if (FILE *f = open_memstream(&text, &size)) {
            write_report(f);
            fclose(f);
        }
        const bool whole = report_.is_open() && text && report_.write(text, size) == size;
        free(text);
        // A report is whole or not there: a part of one would pass for a run's figures.
        if (!whole) report_.remove();
        if (!report_.close() || !whole)
            failures.push_back("DDS_REPORT=" + report_.path() + ": the report could not be written (" +
                               strerror(report_.error_number() ? report_.error_number() : ENOMEM) + ")" +
                               (report_.seekable() ? ", and was removed" : ""));
    }
    for (const std::string &f : failures) error += (error.empty() ? "" : "; ") + f;
    return failures.empty();
}

}  // namespace machine
