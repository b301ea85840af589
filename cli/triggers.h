// The LED's channels as the kernel's LED class shows them: one directory
// each under /sys/class/leds, whose trigger file lists the triggers the
// kernel offers with the one in use in brackets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessivo {

inline constexpr const char *kLedsPath = "/sys/class/leds";
// in the order of a colour code's digits
inline constexpr const char *kChannels[] = {"red", "green", "blue"};

struct Triggers {
    std::string current;
    std::vector<std::string> offered;
};

// The channel's trigger file in the LED class's directory leds.
std::string triggerPath(const std::string &leds, std::string_view channel);

// The triggers in a trigger file. Throws std::runtime_error naming the
// path and the cause when it cannot be read or names no trigger in use.
Triggers readTriggers(const std::string &path);

// Sets a trigger; throws std::runtime_error naming the path and the cause.
void writeTrigger(const std::string &path, std::string_view name);

} // namespace tessivo
