// The guest check program's report, as it appears on the serial console.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "judge.h"

namespace board {

struct GuestReport {
    std::vector<Check> checks; // "@check ok|FAIL name: detail"; "@figure name KEY=VALUE..."
                               // adds to the figures of the last check so named
    bool done = false;         // "@done ..." seen: the program ran to its end
    std::string done_line;
    std::vector<std::string> fatal; // "@fatal ..."
    bool kernel_panic = false;
    // the kernel's own reports of its faults, as console lines: those that
    // any kernel prints (an oops, a BUG, list corruption), and those only
    // a kernel with its checkers built in does (KASAN, lockdep, kmemleak...)
    std::vector<std::string> faults, checker_reports;
};

// Kernel output may share the console; a report line is found wherever it
// starts on a line.
GuestReport parse_console(std::istream &in);

// "kernel.reports": whether the kernel reported a fault of its own, and,
// on a kernel built with its checkers, whether any of them reported one.
Check kernel_reports(const GuestReport &guest, bool checkers);

} // namespace board
