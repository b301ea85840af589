// tessivo: the LED's colours from a shell.
#include "command.h"

#include <csignal>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

// Ctrl-C and SIGTERM keep their default action: they end the command at
// once wherever it is, in an open, read or write that a held driver or a
// stalled board does not let return as much as between two ticks. Nothing
// is left to finish: a code goes in one write, which the signal lets apply
// whole or not at all, so the LED keeps a colour it was sent. A caller's
// mask would hold them back; a signal the caller ignores (a script's
// background job) stays ignored.
void takeStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// A stop ends the process inside the wait, so the wait itself never says stop.
bool waitTick(std::chrono::milliseconds interval) {
    std::this_thread::sleep_for(interval);
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    takeStopSignals();

    tessivo::CommandEnvironment environment;
    environment.colourTerminal =
        tessivo::showsColours(isatty(STDOUT_FILENO), std::getenv("TERM"), std::getenv("NO_COLOR"));
    environment.wait = waitTick;
    return tessivo::runCommand(std::vector<std::string>(argv + 1, argv + argc), environment);
}
