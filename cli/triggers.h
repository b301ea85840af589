// The LED's channels as the kernel's LED class shows them: one directory
// each under /sys/class/leds, whose trigger file lists the triggers the
// kernel offers with the one in use in brackets.
#pragma once

#include "filedescriptor.h"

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

// The LED class's directory, resolved once: each channel's directory and
// its trigger file are opened from that descriptor, one name at a time,
// and a file is taken only if it is what sysfs gives: a regular file of at
// most a page. On sysfs (the kernel's own tree) the channel's link, the
// kernel's, is followed and everything must stay on sysfs; in any other
// tree no link is followed and the file has no second name. So a command
// run as root reads and writes only a trigger file, never what a link or a
// hard link in a tree someone else can change leads to.
class LedClass {
public:
    // device: the LED's node, which names the virtual board in a hint
    LedClass(const std::string &path, const std::string &device);

    // Throws Error naming the trigger file and the cause when it cannot be
    // read or names no trigger in use; quotes nothing of its content.
    Triggers triggers(std::string_view channel) const;

    // Sets one the kernel offers; throws Error naming the offered ones else.
    void setTrigger(std::string_view channel, const std::string &name) const;

private:
    std::string triggerPath(std::string_view channel) const;
    [[noreturn]] void fail(const char *what, std::string_view channel, int error) const;
    [[noreturn]] void refuse(std::string_view channel, const std::string &why) const;
    // the channel's trigger file, open with flags (O_RDONLY or O_WRONLY)
    // and checked as the class says; what names the use in an error
    int openTrigger(std::string_view channel, int flags, const char *what) const;
    void checkTrigger(int fd, std::string_view channel) const;
    Triggers readTriggers(int fd, std::string_view channel) const;

    std::string path;
    std::string device;
    FileDescriptor directory;
    int openError;
    bool onSysfs = false; // the kernel's own tree
};

} // namespace tessivo
