/*
 * Checks program arguments and joins them into the command tail a DOS program receives.
 * dos_tail_words refuses what a tail cannot carry, quotes what holds a blank, and measures the
 * result with dos_tail itself, so the limit counts the separating blanks and the quotes too. After
 * a refusal, words may hold the arguments that came before the bad one.
 */
#include "dds/dos_tail.h"

namespace dds {

bool dos_tail_words(const std::vector<std::string> &args, std::vector<std::string> &words,
                    std::string &error) {
    words.clear();
    for (const std::string &a : args) {
        if (a.empty()) return error = "an empty argument cannot be passed on a DOS command line", false;
        bool blank = false;
        for (char c : a) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (c == '"')
                return error = "'" + a + "': a DOS command line cannot carry a \" in an argument", false;
            // Tested before the range check, which would refuse a tab as a control character.
            if (c == ' ' || c == '\t')
                blank = true;
            else if (u < 0x20 || u > 0x7E)
                return error = "'" + a + "': only printable ASCII reaches a DOS program", false;
        }
        words.push_back(blank ? "\"" + a + "\"" : a);
    }
    // The argument a b counts 6: three characters, two quotes and the blank before it.
    const size_t length = dos_tail(words).size();
    if (length > DOS_TAIL_MOST)
        return error = "the arguments take " + std::to_string(length) +
                       " characters; a DOS command line holds " + std::to_string(DOS_TAIL_MOST),
               false;
    return true;
}

std::string dos_tail(const std::vector<std::string> &words) {
    std::string tail;
    for (const std::string &w : words) tail += " " + w;
    return tail;
}

}  // namespace dds
