// The shells' completion of a tessivo command line, from the command's own
// rows (commands.h), so that it offers what the command takes. The
// completion scripts (cli/completion/) call `tessivo __complete WORD...`
// with the words after the program's name up to the one being completed,
// that last one as typed so far (maybe empty).
#pragma once

#include <string>
#include <vector>

namespace tessivo {

// What the last word may be: "words" and a line for each word that begins
// with it, the word and, after a tab, what it is (the help's text for a
// command or an option), or "files" alone where a path goes.
std::string completion(const std::vector<std::string> &words);

} // namespace tessivo
