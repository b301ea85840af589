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

// "\"path\"": how every message names a file.
std::string quoted(const std::string &path);

// Throws std::runtime_error with "Cannot read "path": cause".
[[noreturn]] void raiseReadError(const std::string &path, int error);

} // namespace tessivo
