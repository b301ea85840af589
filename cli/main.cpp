// tessivo: the LED's colours from a shell.
#include "command.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace {

// Ctrl-C and SIGTERM are blocked from the start and taken only while a demo
// waits for its next tick: a stop then ends the loop between two writes.
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

timespec operator-(const timespec &a, const timespec &b) {
    timespec d{a.tv_sec - b.tv_sec, a.tv_nsec - b.tv_nsec};
    if (d.tv_nsec < 0) {
        d.tv_nsec += 1000000000L;
        --d.tv_sec;
    }
    return d;
}

bool waitOrStop(std::chrono::milliseconds interval) {
    const sigset_t set = stopSignals();
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += time_t(interval.count() / 1000);
    deadline.tv_nsec += long(interval.count() % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const timespec left = deadline - now;
        if (left.tv_sec < 0)
            return true;
        if (sigtimedwait(&set, nullptr, &left) >= 0)
            return false;
        if (errno == EAGAIN)
            return true;
    }
}

bool showsColours() {
    const char *term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && term && *term && std::string(term) != "dumb" &&
           !std::getenv("NO_COLOR");
}

} // namespace

int main(int argc, char *argv[]) {
    const sigset_t set = stopSignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);

    tessivo::CommandEnvironment environment;
    environment.colourTerminal = showsColours();
    environment.wait = waitOrStop;
    return tessivo::runCommand(std::vector<std::string>(argv + 1, argv + argc), environment);
}
