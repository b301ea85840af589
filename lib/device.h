// The device writer every colour leaves through, and the one reader.
#pragma once

#include <string>
#include <string_view>

namespace tessivo {

inline constexpr const char *kDevicePath = "/dev/tessivo";

// Hands one colour code to the driver: open without creating, exclusive
// non-blocking lock, one write of the code and a line feed, close. A regular
// file in the node's place is emptied first, once the lock is held, so that
// no older, longer content survives. Throws std::runtime_error whose text
// names the path and the cause.
void writeColour(const std::string &path, std::string_view code);

// The code the driver holds: the file's first three bytes. Throws as above.
std::string readColour(const std::string &path);

// Outside text (a path, an argument, the device's content) as a message
// shows it: printable ASCII as itself, a backslash and a double quote with a
// backslash before them, \t \n \r by name and every other byte as \xHH. With
// no locale set, nothing else is known to print as itself.
std::string escaped(std::string_view text);

// "\"text\"", escaped: how every message names a file or echoes a word.
std::string quoted(std::string_view text);

// Throws std::runtime_error with "Cannot read "path": cause".
[[noreturn]] void raiseReadError(const std::string &path, int error);

} // namespace tessivo
