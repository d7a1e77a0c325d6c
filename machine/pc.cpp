#include "machine/pc.h"

#include <errno.h>
#include <string.h>

#include "machine/file_identity.h"

namespace machine {

namespace {

// The outputs are created (emptied) at once: neither may be a file the program is given,
// nor the other output. A device or FIFO holds nothing to lose, so it may be shared.
bool outputs_are_their_own(const settings &s, std::string &error) {
    struct output {
        const char *setting;
        const std::string &path;
        file_identity id;
    } outputs[] = {{"DDS_RECORD", s.record, identify(s.record)},
                   {"DDS_REPORT", s.report, identify(s.report)}};
    for (const output &o : outputs) {
        if (!o.id.regular) continue;
        for (const std::string &k : s.keep)
            if (identify(k).same_as(o.id)) {
                error = std::string(o.setting) + "=" + o.path + " would overwrite " + k +
                        ", a file the program is given; nothing was written";
                return false;
            }
    }
    if (outputs[0].id.regular && outputs[0].id.same_as(outputs[1].id)) {
        error = "DDS_REPORT=" + s.report + " and DDS_RECORD=" + s.record +
                " are one file and would overwrite each other; nothing was written";
        return false;
    }
    return true;
}

}  // namespace

bool pc::configure(const settings &s, uint64_t ticks_per_second, std::string &error) {
    if (!outputs_are_their_own(s, error)) return false;
    const uint16_t base = s.lpt_base < 0 ? 0x378 : static_cast<uint16_t>(s.lpt_base);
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
    report_path_ = s.report;
    if (!record_path_.empty()) {
        if (!recorder_.open(record_path_, s.clock_hz ? s.clock_hz : 1)) {
            error = "DDS_RECORD=" + record_path_ + ": cannot create the recording: " + strerror(errno);
            return false;
        }
        lpt_.record_to(&recorder_);
    }
    if (!report_path_.empty() && !(report_ = fopen(report_path_.c_str(), "w"))) {
        error = "DDS_REPORT=" + report_path_ + ": cannot create the report: " + strerror(errno);
        return false;
    }
    return true;
}

void pc::stream_to(sample_sink *sink, size_t chunk) {
    sink_ = sink;
    recorder_.stream_to(sink, chunk);
    lpt_.record_to(&recorder_);
}

uint8_t pc::in_other(uint16_t port, uint64_t now) {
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
    bool ok = true;
    if (recorder_.is_open() && !recorder_.finish(lpt_.edges_seen())) {
        error = "DDS_RECORD=" + record_path_ + ": the recording could not be written";
        ok = false;
    }
    if (report_) {
        write_report(report_);
        if (fclose(report_) && ok) {
            error = "DDS_REPORT=" + report_path_ + ": the report could not be written";
            ok = false;
        }
        report_ = nullptr;
    }
    return ok;
}

}  // namespace machine
