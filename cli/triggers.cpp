#include "triggers.h"

#include "error.h"
#include "escape.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tessivo {

namespace {

bool onFileSystem(int fd, long magic) {
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == magic;
}

// The virtual board serves the node as a regular file from FUSE; the
// driver's node is a character device.
bool servedByTheVirtualBoard(const std::string &device) {
    struct stat st;
    struct statfs fs;
    return ::stat(device.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::statfs(device.c_str(), &fs) == 0 &&
           static_cast<long>(fs.f_type) == static_cast<long>(FUSE_SUPER_MAGIC);
}

std::size_t pageSize() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? std::size_t(size) : 4096;
}

bool isChannel(std::string_view channel) {
    return std::find(std::begin(kChannels), std::end(kChannels), channel) != std::end(kChannels);
}

} // namespace

LedClass::LedClass(const std::string &path, const std::string &device)
    : path(path), device(device),
      directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC)),
      openError(directory.fd < 0 ? errno : 0) {
    onSysfs = directory.fd >= 0 && onFileSystem(directory.fd, SYSFS_MAGIC);
}

std::string LedClass::triggerPath(std::string_view channel) const {
    return path + "/tessivo:" + std::string(channel) + ":indicator/trigger";
}

void LedClass::fail(const char *what, std::string_view channel, int error) const {
    std::string cause = std::strerror(error);
    // the hints fit the kernel's directory only, not one a user named
    if (error == ENOENT && path == kLedsPath)
        cause = servedByTheVirtualBoard(device)
                    ? "no such file; the virtual board serving " + quoted(device) +
                          " has no LED class devices: the triggers need the tessivo driver on "
                          "a Raspberry Pi"
                    : "no such file; the tessivo driver is probably not loaded, or this kernel "
                      "has no LED class";
    else if (error == EACCES && std::strcmp(what, "write") == 0)
        cause += "; setting a trigger needs root";
    throw Error(std::string("Cannot ") + what + " " + quoted(triggerPath(channel)) + ": " + cause);
}

void LedClass::refuse(std::string_view channel, const std::string &why) const {
    throw Error("Cannot read " + quoted(triggerPath(channel)) + ": " + why);
}

int LedClass::openTrigger(std::string_view channel, int flags, const char *what) const {
    if (!isChannel(channel))
        throw Error("no channel " + quoted(channel) + "; the channels are red, green and blue");
    if (directory.fd < 0)
        fail("open", channel, openError);
    const std::string name = "tessivo:" + std::string(channel) + ":indicator";
    const FileDescriptor led(
        ::openat(directory.fd, name.c_str(),
                 O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC | (onSysfs ? 0 : O_NOFOLLOW)));
    const int error = errno;
    struct stat st;
    // O_NOFOLLOW with O_DIRECTORY answers a link with ENOTDIR
    if (led.fd < 0 && (error == ELOOP || error == ENOTDIR) &&
        ::fstatat(directory.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        refuse(channel, "the channel's directory is a symbolic link, and not sysfs's own");
    if (led.fd < 0)
        fail("open", channel, error);
    if (onSysfs && !onFileSystem(led.fd, SYSFS_MAGIC))
        refuse(channel, "the channel's directory is not on sysfs");
    // One name from the directory's descriptor, no link followed; and
    // O_NONBLOCK, so that a FIFO in its place never waits for a writer.
    const int fd =
        ::openat(led.fd, "trigger", flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP)
        refuse(channel, "a symbolic link, which a trigger file never is");
    if (fd < 0)
        fail(errno == ENOENT ? "open" : errno == EISDIR ? "read" : what, channel, errno);
    return fd;
}

void LedClass::checkTrigger(int fd, std::string_view channel) const {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        fail("read", channel, errno);
    if (S_ISDIR(st.st_mode))
        fail("read", channel, EISDIR);
    if (!S_ISREG(st.st_mode))
        refuse(channel, "not a regular file, as sysfs's trigger file is");
    if (onSysfs && !onFileSystem(fd, SYSFS_MAGIC))
        refuse(channel, "not on sysfs");
    if (!onSysfs && st.st_nlink != 1)
        refuse(channel, "a file with another name too, which a trigger file never is");
    if (std::uintmax_t(st.st_size) > pageSize())
        refuse(channel, "larger than a page (" + std::to_string(pageSize()) +
                            " bytes), which a trigger file never is");
}

// At most a page, as sysfs gives it: one byte more means the file is none.
// Since 5.5 the kernel may list past a page on a machine of many CPUs (a
// trigger each); the BCM2835's list is a few hundred bytes.
Triggers LedClass::readTriggers(int fd, std::string_view channel) const {
    std::string text(pageSize() + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, &text[got], text.size() - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("read", channel, errno);
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    if (got > pageSize())
        refuse(channel, "larger than a page (" + std::to_string(pageSize()) +
                            " bytes), which a trigger file never is");
    text.resize(got);

    Triggers triggers;
    bool inUse = false;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(" \n", at)) != std::string::npos) {
        const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
        std::string word = text.substr(at, end - at);
        at = end;
        if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
            word = word.substr(1, word.size() - 2);
            triggers.current = word;
            inUse = true;
        }
        triggers.offered.push_back(word);
    }
    // what else the file holds is no trigger list: nothing of it is shown
    if (!inUse)
        refuse(channel, "no trigger in brackets, as a trigger file shows the one in use");
    return triggers;
}

Triggers LedClass::triggers(std::string_view channel) const {
    const FileDescriptor file(openTrigger(channel, O_RDONLY, "read"));
    checkTrigger(file.fd, channel);
    return readTriggers(file.fd, channel);
}

void LedClass::setTrigger(std::string_view channel, const std::string &name) const {
    // read from the file the write goes to: opened for reading too, so
    // that what is read and what is written are one file
    const FileDescriptor file(openTrigger(channel, O_RDWR, "write"));
    checkTrigger(file.fd, channel);
    const Triggers triggers = readTriggers(file.fd, channel);
    if (std::find(triggers.offered.begin(), triggers.offered.end(), name) ==
        triggers.offered.end()) {
        std::string names;
        for (const std::string &offered : triggers.offered)
            names += (names.empty() ? "" : ", ") + escaped(offered);
        throw Error("no trigger " + quoted(name) + " in this kernel; it has " + names +
                    " (one built as a module comes once loaded: modprobe ledtrig-NAME)");
    }
    // sysfs takes the name whole; a file elsewhere is left holding it alone
    if (!onSysfs && ::ftruncate(file.fd, 0) != 0)
        fail("write", channel, errno);
    const ssize_t written = ::pwrite(file.fd, name.data(), name.size(), 0);
    if (written < 0)
        fail("write", channel, errno);
    if (std::size_t(written) != name.size())
        throw Error("Cannot write " + quoted(triggerPath(channel)) + ": " +
                    std::to_string(written) + " of " + std::to_string(name.size()) +
                    " bytes written");
}

} // namespace tessivo
