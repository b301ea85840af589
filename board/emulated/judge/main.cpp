// board_trace_judge: the host half of the board test.  Reads the guest's
// console (its own checks) and QEMU's GPIO write trace (the waveform),
// prints one line per check and exits 1 if any failed, 2 on bad usage.
// After a soak it ends with the soak's summary line (soak_figure), and on
// a kernel with its checkers with theirs (checker_figure), even when there
// was nothing to read, so that every such run has one.
//
//   board_trace_judge --trace FILE --console FILE [--load ok|refused] [--hz N]
//                     [--soak SECONDS] [--race SECONDS] [--seed N]
//                     [--host-failures N] [--wiring usual|b-rev1]
//                     [--checkers yes|no]
//
// --seed is the soak's, for the summary line; --host-failures counts the
// checks its caller failed before (the module's info, the boot), so that
// the summary does not say the run held; --wiring b-rev1 is a Model B
// revision 1, green on its header pin 13's line.  Any kernel's report of a
// fault on the console (an oops, a BUG, list corruption) fails the run;
// --checkers yes is a kernel built with its checkers, and any of their
// reports fails it too.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "console.h"
#include "judge.h"
#include "trace.h"

namespace {

int usage() {
    std::cerr << "usage: board_trace_judge --trace FILE --console FILE [--load ok|refused] "
                 "[--hz N] [--soak SECONDS] [--race SECONDS] [--seed N] [--host-failures N] "
                 "[--wiring usual|b-rev1] [--checkers yes|no]\n";
    return 2;
}

void print(const board::Check &c, int *failed) {
    std::cout << (c.ok ? "ok   " : "FAIL ") << c.name << ": " << c.detail << '\n';
    if (!c.ok)
        ++*failed;
}

// a whole unsigned number, in any base strtoul reads (as the guest reads it)
bool parse_unsigned(const char *v, unsigned *out) {
    char *end;
    errno = 0;
    const unsigned long n = std::strtoul(v, &end, 0);
    if (!*v || *v == '-' || *end || errno || n > UINT_MAX)
        return false;
    *out = static_cast<unsigned>(n);
    return true;
}

// yes or no
bool parse_yes(const char *v, bool *out) {
    if (std::strcmp(v, "yes") && std::strcmp(v, "no"))
        return false;
    *out = !std::strcmp(v, "yes");
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const char *trace_path = nullptr, *console_path = nullptr;
    board::Config cfg;
    int soak_seconds = 0, race_seconds = 0;
    unsigned seed = 1, host_failures = 0;
    bool checkers = false;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            return usage();
        const char *k = argv[i], *v = argv[i + 1];
        if (!std::strcmp(k, "--trace"))
            trace_path = v;
        else if (!std::strcmp(k, "--console"))
            console_path = v;
        else if (!std::strcmp(k, "--load") && (!std::strcmp(v, "ok") || !std::strcmp(v, "refused")))
            cfg.expect_load = !std::strcmp(v, "ok");
        else if (!std::strcmp(k, "--hz") && std::atoi(v) > 0)
            cfg.hz = std::atoi(v);
        else if (!std::strcmp(k, "--soak") && std::atoi(v) >= 0)
            cfg.soak = (soak_seconds = std::atoi(v)) > 0;
        else if (!std::strcmp(k, "--race") && std::atoi(v) >= 0)
            cfg.race = (race_seconds = std::atoi(v)) > 0;
        else if (!std::strcmp(k, "--checkers") && parse_yes(v, &checkers))
            cfg.timing = !(cfg.checkers = checkers);
        else if (!std::strcmp(k, "--seed") && parse_unsigned(v, &seed))
            ;
        else if (!std::strcmp(k, "--host-failures") && parse_unsigned(v, &host_failures))
            ;
        else if (!std::strcmp(k, "--wiring") &&
                 (!std::strcmp(v, "usual") || !std::strcmp(v, "b-rev1")))
            cfg.b_rev1 = !std::strcmp(v, "b-rev1");
        else
            return usage();
    }
    if (!trace_path || !console_path)
        return usage();
    std::ifstream trace(trace_path), console(console_path);
    if (!trace || !console) {
        std::cerr << "board_trace_judge: cannot read " << (!trace ? trace_path : console_path)
                  << '\n';
        if (soak_seconds > 0)
            std::cout << board::soak_figure({}, soak_seconds, seed, false) << '\n';
        if (checkers)
            std::cout << board::checker_figure({}, race_seconds + soak_seconds, seed, false)
                      << '\n';
        return 2;
    }

    board::GuestReport guest = board::parse_console(console);
    std::vector<board::Check> checks = std::move(guest.checks);
    std::string end = guest.done ? guest.done_line : "the check program did not finish";
    for (const std::string &f : guest.fatal)
        end += "; fatal: " + f;
    if (guest.kernel_panic)
        end += "; the kernel panicked";
    checks.push_back(
        {"guest.complete", guest.done && guest.fatal.empty() && !guest.kernel_panic, end, {}});
    checks.push_back(board::kernel_reports(guest, checkers));

    board::TraceStats stats;
    const auto events = board::parse_trace(trace, &stats);
    for (board::Check &c : board::judge(events, stats, cfg))
        checks.push_back(std::move(c));

    int failed = 0;
    for (const board::Check &c : checks)
        print(c, &failed);
    std::cout << checks.size() - failed << " of " << checks.size() << " checks passed\n";
    if (soak_seconds > 0)
        std::cout << board::soak_figure(checks, soak_seconds, seed, !failed && !host_failures)
                  << '\n';
    if (checkers)
        std::cout << board::checker_figure(checks, race_seconds + soak_seconds, seed,
                                           !failed && !host_failures)
                  << '\n';
    return failed ? 1 : 0;
}
