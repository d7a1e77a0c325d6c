// The settings from the environment: the simulated PC's (machine/settings.h), this
// platform's own (DDS_PORT, a real printer port; DDS_AUDIO, a sound card), and the rules
// of what applies with what (machine/setting_rules.h). A setting that cannot be used
// ends the program here, before it opens anything.
#include <stdio.h>
#include <stdlib.h>

#include "common/host_time.h"
#include "common/shown.h"
#include "run.h"

extern char **environ;

namespace host {

namespace {

// Settings of this platform itself, beside the simulated PC's.
const char *const HOST_SETTING_NAMES[] = {AUDIO_SETTING, PORT_SETTING, nullptr};

void check_names() {
    const std::string name = machine::unknown_setting(environ, HOST_SETTING_NAMES);
    if (!name.empty()) refuse(name + " is not a setting of the simulated PC");
}

// The file ALSA's file plugin writes for a device named file:FILE[,FORMAT] (FILE may be
// quoted, or given as FILE=...); "" for any other device, or a command ("| ...").
// A device of that type defined in an ALSA configuration is not seen here.
std::string audio_file(const std::string &device) {
    if (device.compare(0, 5, "file:")) return "";
    std::string arg = device.substr(5);
    if (!arg.compare(0, 5, "FILE=")) arg = arg.substr(5);
    std::string path;
    const char quote = !arg.empty() && (arg[0] == '"' || arg[0] == '\'') ? arg[0] : 0;
    if (quote) {
        const size_t end = arg.find(quote, 1);
        path = arg.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else {
        path = arg.substr(0, arg.find(','));
    }
    return path.empty() || path[0] == '|' ? "" : path;
}

std::string text(const char *name) {
    const char *v = getenv(name);
    return v ? v : "";
}

}  // namespace

[[noreturn]] void refuse(const std::string &why) {
    fprintf(stderr, "%s: simulated PC: %s\n", program_invocation_short_name, printable::shown(why).c_str());
    exit(EXIT_BAD_SETTING);
}

[[noreturn]] void refuse_port(const std::string &path, const std::string &why) {
    fprintf(stderr, "%s: %s=%s: %s\n", program_invocation_short_name, PORT_SETTING,
            printable::shown(path).c_str(), printable::shown(why).c_str());
    exit(EXIT_BAD_SETTING);
}

host_settings read_settings(char **given, int given_count) {
    check_names();
    host_settings h;
    machine::settings &s = h.pc;
    std::string error;
    // Every argument may be a file the program reads (the player's table is one).
    for (int i = 1; i < given_count; i++) s.keep.push_back(given[i]);
    const machine::setting_text get = [](const char *name) -> const char * { return getenv(name); };
    if (!machine::parse_settings(get, s, error)) refuse(error);
    const machine::calendar here = host_time::local_now();
    if (!s.rtc_given) s.rtc = machine::rtc_from(here);
    if (!s.dos_given) {
        s.dos = here;
        if (!machine::dos_clock::valid_date(here.year, here.month, here.day)) s.dos.year = 1980;
    }
#ifdef PORT_LPT
    if (s.lpt_base < 0) s.lpt_base = PORT_BASE;  // the card is where this program looks
    h.kind.program_port = PORT_BASE;
#endif
    if (s.lpt_base < 0) s.lpt_base = LPT1_BASE;
    h.port_path = text(PORT_SETTING);
    h.audio = text(AUDIO_SETTING);
    if (!h.port_path.empty()) h.kind.real_port = std::string(PORT_SETTING) + "=" + h.port_path;
    if (!h.audio.empty()) h.kind.sound_card = std::string(AUDIO_SETTING) + "=" + h.audio;
    if (machine::refusal no; !machine::settings_apply(s, h.kind, get, no))
        no.of_real_port ? refuse_port(h.port_path, no.message) : refuse(no.message);
    // The sound device's file, if it names one, is an output too: checked before the device
    // is opened, which may empty it.
    if (!audio_file(h.audio).empty()) s.more_outputs.push_back({h.kind.sound_card, audio_file(h.audio)});
    if (!machine::outputs_are_their_own(s, error)) refuse(error);
    return h;
}

}  // namespace host
