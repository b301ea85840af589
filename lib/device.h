// The device writer every colour leaves through, and the one reader.
#pragma once

#include "error.h"
#include "escape.h"

#include <string>
#include <string_view>

namespace tessivo {

inline constexpr const char *kDevicePath = "/dev/tessivo";
// The group the udev rule gives the node: its members may use the LED.
inline constexpr const char *kDeviceGroup = "gpio";

// A write that failed once the node was open: "Write error: cause", as the
// picker's box shows it, without the path; cause() for a caller that names
// the path itself.
class WriteError : public Error {
public:
    explicit WriteError(const std::string &cause) : Error("Write error: " + cause), cause_(cause) {}
    const std::string &cause() const { return cause_; }

private:
    std::string cause_;
};

// Hands one colour code to the driver: open without creating, exclusive
// non-blocking lock, one write of the code and a line feed, close. A regular
// file in the node's place is emptied first, once the lock is held, so that
// no older, longer content survives. Throws Error whose text
// names the path and the cause when the open fails, WriteError after it.
void writeColour(const std::string &path, std::string_view code);

// The code the driver holds: the file's first three bytes. Throws as above.
std::string readColour(const std::string &path);

// Throws Error with "Cannot read "path": cause".
[[noreturn]] void raiseReadError(const std::string &path, int error);

// What a refused open is explained with: the node's group and the user's
// standing in it.
struct GroupStanding {
    std::string group;   // the node's group; empty when unknown
    bool held = false;   // this process has the group
    bool joined = false; // the group database lists the user: the next login has it
    std::string user;    // the user's login name
};

// The standing of this process and its user in the group of the node.
GroupStanding groupStanding(const std::string &path);

// "Cannot open "path": cause", with what to do where that is known: the
// default node missing, that the driver is not loaded, and on a machine
// that is no Raspberry Pi, that the virtual board serves it instead; a node
// of the group gpio refused to someone without that group, how to join it.
std::string openErrorMessage(const std::string &path, int error, const GroupStanding &standing,
                             bool raspberryPi = true);

// Whether this machine is a Raspberry Pi, as its device tree names it.
bool isRaspberryPi();

} // namespace tessivo
