// The command line as main sees it: argv[0] is the program's path from the end
// of the environment, the rest the command tail split at blanks and tabs (and, for
// the programs whose start-up asks for it, with double quotes honoured).
#include <stddef.h>
#include <stdint.h>

struct psp {
    uint16_t int20;
    uint16_t top;  // first paragraph past the memory DOS gave us
    uint8_t other[0x28];
    uint16_t environment;  // segment of "NAME=value\0"... "\0", 1, path
    uint8_t more[0x52];
    uint8_t tail_length;
    char tail[127];  // tail_length characters, then CR
};
static_assert(offsetof(psp, environment) == 0x2C && offsetof(psp, tail_length) == 0x80);

extern "C" const psp psp_of_program;  // offset 0 of our segment (linker script)

constexpr int MAX_ARGS = 64;  // 127 characters of tail hold at most 64 words
static char tail[128];
static char path[128];
extern "C" char *dos_argv[MAX_ARGS + 2];

// Start-up code left ES = DS; the environment is reached through ES for a moment.
static char far_byte(uint16_t segment, uint16_t offset) {
    char c;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovb %%es:(%w2), %0\n\tpopw %%es"
                 : "=q"(c)
                 : "r"(segment), "bSD"(offset));
    return c;
}

static void program_path() {
    const uint16_t env = psp_of_program.environment;
    if (!env) return;
    uint16_t at = 0;
    while (at < 0x7F00 && far_byte(env, at))
        while (far_byte(env, at++)) {
        }
    at += 3;  // the NUL that ends the list, and the count of strings that follow (1)
    for (size_t k = 0; k < sizeof path - 1 && (path[k] = far_byte(env, at + k)); k++) {
    }
}

// With quotes, a '"' begins or ends a stretch in which blanks do not split, and is
// itself left out, as the DOS C compilers' start-ups take it: "sin(x) + 1" is one word.
static int split(bool quotes) {
    program_path();
    dos_argv[0] = path;
    int argc = 1;
    const int length = psp_of_program.tail_length < 127 ? psp_of_program.tail_length : 127;
    for (int k = 0; k < length && psp_of_program.tail[k] != '\r'; k++) tail[k] = psp_of_program.tail[k];
    for (char *p = tail; *p;) {
        if (*p == ' ' || *p == '\t') {
            *p++ = 0;
            continue;
        }
        if (argc <= MAX_ARGS) dos_argv[argc++] = p;
        // The word is copied down over the quotes it drops: w never passes p.
        char *w = p;
        for (bool quoted = false; *p && (quoted || (*p != ' ' && *p != '\t')); p++) {
            if (quotes && *p == '"')
                quoted = !quoted;
            else
                *w++ = *p;
        }
        if (*p) p++;
        *w = 0;
    }
    dos_argv[argc] = nullptr;
    return argc;
}

extern "C" int dos_args() { return split(false); }
extern "C" int dos_args_quoted() { return split(true); }

char *dos_argv[MAX_ARGS + 2];
