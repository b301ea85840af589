// board_trace_judge: the host half of the board test.  Reads the guest's
// console (its own checks) and QEMU's GPIO write trace (the waveform),
// prints one line per check and exits 1 if any failed, 2 on bad usage.
//
//   board_trace_judge --trace FILE --console FILE [--load ok|refused] [--hz N]
//                     [--soak SECONDS]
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
                 "[--hz N] [--soak SECONDS]\n";
    return 2;
}

void print(const board::Check &c, int *failed) {
    std::cout << (c.ok ? "ok   " : "FAIL ") << c.name << ": " << c.detail << '\n';
    if (!c.ok)
        ++*failed;
}

} // namespace

int main(int argc, char **argv) {
    const char *trace_path = nullptr, *console_path = nullptr;
    board::Config cfg;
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
            cfg.soak = std::atoi(v) > 0;
        else
            return usage();
    }
    if (!trace_path || !console_path)
        return usage();
    std::ifstream trace(trace_path), console(console_path);
    if (!trace || !console) {
        std::cerr << "board_trace_judge: cannot read " << (!trace ? trace_path : console_path)
                  << '\n';
        return 2;
    }

    int failed = 0, total = 0;
    const board::GuestReport guest = board::parse_console(console);
    for (const board::Check &c : guest.checks) {
        print(c, &failed);
        ++total;
    }
    std::string end = guest.done ? guest.done_line : "the check program did not finish";
    for (const std::string &f : guest.fatal)
        end += "; fatal: " + f;
    if (guest.kernel_panic)
        end += "; the kernel panicked";
    print({"guest.complete", guest.done && guest.fatal.empty() && !guest.kernel_panic, end},
          &failed);
    ++total;

    board::TraceStats stats;
    const auto events = board::parse_trace(trace, &stats);
    for (const board::Check &c : board::judge(events, stats, cfg)) {
        print(c, &failed);
        ++total;
    }
    std::cout << total - failed << " of " << total << " checks passed\n";
    return failed ? 1 : 0;
}
