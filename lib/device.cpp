#include "device.h"

#include "filedescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo {

namespace {

[[noreturn]] void raiseOpenError(const std::string &path, int error) {
    throw Error(openErrorMessage(path, error,
                                 error == EACCES ? groupStanding(path) : GroupStanding(),
                                 error != ENOENT || isRaspberryPi()));
}

[[noreturn]] void raiseWriteError(const std::string &cause) {
    throw WriteError(cause);
}

} // namespace

void raiseReadError(const std::string &path, int error) {
    throw Error("Cannot read " + quoted(path) + ": " + std::strerror(error));
}

GroupStanding groupStanding(const std::string &path) {
    GroupStanding standing;
    struct stat st;
    // With no group known, openErrorMessage() gives the plain cause without advice.
    if (::stat(path.c_str(), &st) != 0)
        return standing;
    if (const group *g = ::getgrgid(st.st_gid))
        standing.group = g->gr_name;
    // A size of 0 only asks for the number of groups. If the second call then returns another
    // number, the list is dropped.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(std::size_t(std::max(count, 0)));
    if (count > 0 && ::getgroups(count, groups.data()) != count)
        groups.clear();
    // The effective group is tested separately, since getgroups() need not include it.
    standing.held = st.st_gid == ::getegid() ||
                    std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
    const passwd *user = ::getpwuid(::getuid());
    if (!user)
        return standing;
    standing.user = user->pw_name;
    // The user's groups as a new login gets them.
    int listed = 64;
    std::vector<gid_t> database;
    // When the list does not fit, getgrouplist() fails and leaves the number needed in listed, so
    // the second try has the right size. If that fails too, the list is empty and joined stays
    // false.
    for (int tries = 0; tries < 2; ++tries) {
        database.resize(std::size_t(listed));
        if (::getgrouplist(user->pw_name, user->pw_gid, database.data(), &listed) >= 0) {
            database.resize(std::size_t(listed));
            break;
        }
        database.clear();
    }
    standing.joined = std::find(database.begin(), database.end(), st.st_gid) != database.end();
    return standing;
}

bool isRaspberryPi() {
    // a few model strings, NUL-separated; a machine without a device tree is none
    const FileDescriptor file(
        ::open("/proc/device-tree/compatible", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0)
        return false;
    char buffer[256];
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    const std::string_view models(buffer, n > 0 ? std::size_t(n) : 0);
    return models.find("raspberrypi") != std::string_view::npos ||
           models.find("brcm,bcm2835") != std::string_view::npos;
}

std::string openErrorMessage(const std::string &path, int error, const GroupStanding &standing,
                             bool raspberryPi) {
    std::string message = "Cannot open " + quoted(path) + ": ";
    if (error == ENOENT && path == kDevicePath && !raspberryPi)
        return message + "no such file; this machine is no Raspberry Pi, so no tessivo driver "
                         "makes the node: ./run.sh in the source tree starts the virtual board, "
                         "which serves it (or sudo tessivo_board)";
    if (error == ENOENT && path == kDevicePath)
        return message + "no such file; the tessivo driver is probably not loaded";
    if (error == EWOULDBLOCK)
        return message + "another program holds its lock";
    message += std::strerror(error);
    if (error != EACCES || standing.group != kDeviceGroup || standing.held)
        return message;
    if (standing.joined)
        return message + "; it is the group " + kDeviceGroup +
               "'s, which you joined after this login: log in again";
    return message + "; it is the group " + kDeviceGroup + "'s: sudo usermod -aG " + kDeviceGroup +
           " " + (standing.user.empty() ? "$USER" : escaped(standing.user)) + ", then log in again";
}

void writeColour(const std::string &path, std::string_view code) {
    // The line feed is part of the same buffer, so code and line end go out in a single write.
    const std::string text = std::string(code) + '\n';

    // Never O_CREAT: with the driver not loaded, root would otherwise get a
    // plain file in its place that swallows colours and blocks the node later.
    const FileDescriptor device(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (device.fd < 0)
        raiseOpenError(path, errno);
    // The lock lasts until the descriptor closes, on return or on a throw. LOCK_NB makes a busy
    // device fail at once instead of waiting.
    if (::flock(device.fd, LOCK_EX | LOCK_NB) != 0)
        raiseOpenError(path, errno);

    // Not O_TRUNC at the open: that would empty the file before the lock is
    // ours. A node reports no size, so only a file with content is emptied.
    struct stat st;
    if (::fstat(device.fd, &st) != 0)
        raiseWriteError(std::strerror(errno));
    if (S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(device.fd, 0) != 0)
        raiseWriteError(std::strerror(errno));

    const ssize_t written = ::write(device.fd, text.data(), text.size());
    if (written < 0)
        raiseWriteError(std::strerror(errno));
    // A short write is reported rather than continued, since the rest would reach the driver as a
    // separate write.
    if (std::size_t(written) != text.size())
        raiseWriteError(std::to_string(written) + " of " + std::to_string(text.size()) +
                        " bytes written");
}

std::string readColour(const std::string &path) {
    const FileDescriptor device(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (device.fd < 0)
        raiseOpenError(path, errno);
    char buffer[3];
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until three have arrived
    // or the file ends. Shorter content is returned as it is, and an empty file gives an empty
    // string.
    while (got < sizeof buffer) {
        const ssize_t n = ::read(device.fd, buffer + got, sizeof buffer - got);
        // A signal that interrupts the read before any data came is no error; the same read is
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            raiseReadError(path, errno);
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return std::string(buffer, got);
}

} // namespace tessivo
