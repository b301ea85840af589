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
};

// Kernel output may share the console; a report line is found wherever it
// starts on a line.
GuestReport parse_console(std::istream &in);

} // namespace board
