/*
 * Reads and sets the trigger of an LED channel through its file in sysfs, or in a directory of the
 * same shape. triggerPath builds the path that the other two functions take, and each call opens
 * the file afresh, so no state is kept between them. writeTrigger does not check the name against
 * the offered list; a caller that wants to reject an unknown one calls readTriggers first.
 */
#include "triggers.h"

#include "device.h"
#include "filedescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace tessivo {

namespace {

// The word in what is both the verb of the message and a condition: only "write" with EACCES adds
// the advice about root.
[[noreturn]] void raiseError(const char *what, const std::string &path, int error) {
    std::string cause = std::strerror(error);
    // the hint fits the kernel's directory only, not one a user named
    if (error == ENOENT && path.rfind(std::string(kLedsPath) + "/", 0) == 0)
        cause = "no such file; the tessivo driver is probably not loaded, or this kernel has "
                "no LED class";
    else if (error == EACCES && std::strcmp(what, "write") == 0)
        cause += "; setting a trigger needs root";
    throw std::runtime_error(std::string("Cannot ") + what + " " + quoted(path) + ": " + cause);
}

} // namespace

std::string triggerPath(const std::string &leds, std::string_view channel) {
    return leds + "/tessivo:" + std::string(channel) + ":indicator/trigger";
}

Triggers readTriggers(const std::string &path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0)
        raiseError("open", path, errno);
    // a list longer than a page comes in several reads
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            raiseError("read", path, errno);
        if (n == 0)
            break;
        text.append(buffer, std::size_t(n));
    }

    Triggers triggers;
    bool inUse = false;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(" \n", at)) != std::string::npos) {
        // The last word may end with the text instead of a separator; find_first_of then gives
        // npos, which min cuts to the size.
        const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
        std::string word = text.substr(at, end - at);
        at = end;
        // From "none [timer]\n" this makes current "timer" and offered none, timer. A bare "[]"
        // counts as an ordinary word.
        if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
            word = word.substr(1, word.size() - 2);
            triggers.current = word;
            inUse = true;
        }
        triggers.offered.push_back(word);
    }
    // An empty file ends here too.
    if (!inUse)
        throw std::runtime_error("Cannot read " + quoted(path) + ": it holds " +
                                 quoted(text.substr(0, 40)) + ", no trigger in brackets");
    return triggers;
}

void writeTrigger(const std::string &path, std::string_view name) {
    // Without O_CREAT a missing file is an error and is not made.
    const FileDescriptor file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0)
        raiseError(errno == ENOENT ? "open" : "write", path, errno);
    // Sysfs takes each write as a complete value, so a short one is reported below rather than
    // continued with the rest.
    const ssize_t written = ::write(file.fd, name.data(), name.size());
    if (written < 0)
        raiseError("write", path, errno);
    if (std::size_t(written) != name.size())
        throw std::runtime_error("Cannot write " + quoted(path) + ": " + std::to_string(written) +
                                 " of " + std::to_string(name.size()) + " bytes written");
}

} // namespace tessivo
