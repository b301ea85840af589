// Outside text (a path, an argument, a file's content) as a message shows
// it, in every program of the tree: one message stays one line, and nothing
// reaches a terminal as a control sequence.
#pragma once

#include <string>
#include <string_view>

namespace tessivo {

// Printable ASCII as itself, a backslash and a double quote with a
// backslash before them, \t \n \r by name and every other byte as \xHH.
// With no locale set, nothing else is known to print as itself.
std::string escaped(std::string_view text);

// "\"text\"", escaped: how a message names a file or echoes a word.
std::string quoted(std::string_view text);

// A whole message line as escaped() has it, but with its double quotes
// kept: the line's own quotes around a word stay quotes.
std::string escapedLine(std::string_view line);

} // namespace tessivo
