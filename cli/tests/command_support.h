// Running the command in-process against fixture files, with its streams
// captured and its tick driven by the test.
#pragma once

#include "command.h"
#include "support.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessivo::test {

// the virtual board's test support has these already
using vboard::path_exists;
using vboard::read_file;
using vboard::TempDir;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// beforeTick(n) runs before tick n (from 0) and says whether it comes at
// all; the run is stopped at the first tick it refuses. Every interval the
// command waits for lands in *intervals when given.
Outcome runWith(const std::vector<std::string> &args, const std::string &statPath = "/proc/stat",
                const std::function<bool(int)> &beforeTick = {},
                std::vector<int> *intervals = nullptr, bool colourTerminal = false);

void writeFile(const std::string &path, const std::string &content);
// text with every from replaced by to: a case's placeholder for its paths
std::string replaced(std::string text, const std::string &from, const std::string &to);
// a table row's description as a test name: letters and digits, '_' else
std::string testName(const char *what);
std::string statLine(const std::array<std::int64_t, 7> &counters);

} // namespace tessivo::test
