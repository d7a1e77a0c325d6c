// The command tail a DOS program is handed (PSP:80h: a length byte, the text, a CR), made
// the same for dds dos (dosrun joins its words with blanks, as written) and for DOSBox's
// shell. Each argument follows a blank; one holding a blank or a tab goes in double quotes,
// which TABMAKE's start-up takes as a shell would (the other programs split their tails at
// blanks, as on DOS).
#pragma once
#include <string>
#include <vector>

namespace dds {

constexpr size_t DOS_TAIL_MOST = 126;  // 127 bytes with the CR

// The words of args's tail, quoted where they hold a blank; false, with why, for one a tail
// cannot carry: an empty argument, a double quote (nothing in a tail escapes it), a byte
// that is no printable ASCII, or more than 126 characters in all.
bool dos_tail_words(const std::vector<std::string> &args, std::vector<std::string> &words,
                    std::string &error);

// The tail itself, " word word ...", of words dos_tail_words made.
std::string dos_tail(const std::vector<std::string> &words);

}  // namespace dds
