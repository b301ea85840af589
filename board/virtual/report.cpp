#include "report.h"

#include "escape.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// A descriptor for fd whose writes return at once when the reader lags.
// Pipes and terminals get an open file description of their own, so the
// shell's, shared with other programs, keeps its blocking mode; files never
// wait for a reader, and sockets take MSG_DONTWAIT.
int nonblocking_copy(int fd, bool *socket) {
    struct stat st;
    *socket = false;
    if (fstat(fd, &st) != 0)
        return -1;
    if (S_ISSOCK(st.st_mode)) {
        *socket = true;
        return fd;
    }
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        return fd;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int copy = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // no reader at all (ENXIO): writes fail at once anyway
    return copy >= 0 ? copy : fd;
}

} // namespace

Reporter::Reporter(bool trace) : trace_(trace) {
    out_.fd = nonblocking_copy(STDOUT_FILENO, &out_.socket);
    out_.name = "standard output";
    err_.fd = nonblocking_copy(STDERR_FILENO, &err_.socket);
    err_.name = "standard error";
}

bool Reporter::send_held(Channel &c) {
    while (!c.held.empty()) {
        const ssize_t n =
            c.socket ? ::send(c.fd, c.held.data(), c.held.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                     : ::write(c.fd, c.held.data(), c.held.size());
        if (n > 0) {
            c.held.erase(0, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return false;
        } else {
            c.held.clear(); // nobody will read it: closed or broken
        }
    }
    return true;
}

bool Reporter::catch_up(Channel &c) {
    if (!send_held(c))
        return false;
    if (!c.dropped)
        return true;
    c.held = "tessivo_board: " + std::to_string(c.dropped) + " line" + (c.dropped == 1 ? "" : "s") +
             " dropped: " + c.name + " was not read in time\n";
    c.dropped = 0;
    return send_held(c);
}

void Reporter::put(Channel &c, const std::string &line) {
    if (c.fd < 0)
        return;
    if (!catch_up(c)) {
        c.dropped++;
        return;
    }
    // what the reader does not take now goes out first next time
    c.held = line + "\n";
    send_held(c);
}

// A line names paths, and passes on the kernel's, libfuse's and Qt's text:
// escaped as the command's messages are, it stays one line and reaches
// the terminal as no control sequence.
void Reporter::say(const std::string &line) {
    std::lock_guard<std::mutex> l(mu_);
    put(out_, tessivo::escapedLine(line));
}

void Reporter::warn(const std::string &line) {
    std::lock_guard<std::mutex> l(mu_);
    put(err_, "tessivo_board: " + tessivo::escapedLine(line));
}

std::string error_text(int err) {
    return std::strerror(err);
}

std::string without_trailing_newlines(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

void Reporter::trace(uint64_t ns, const std::string &what) {
    if (!trace_)
        return;
    std::lock_guard<std::mutex> l(mu_);
    put(out_, "trace " + std::to_string(ns) + " " + what);
}

void Reporter::drain(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::lock_guard<std::mutex> l(mu_);
    for (Channel *c : {&out_, &err_}) {
        while (c->fd >= 0 && !catch_up(*c)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p = {c->fd, POLLOUT, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) < 0)
                break;
        }
    }
}
