// Running the command in-process against fixture files, with its streams
// captured and its tick driven by the test.
#pragma once

#include "command.h"

#include <functional>
#include <string>
#include <vector>

namespace tessivo::test {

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

// A fresh directory, removed with what is in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }

private:
    std::string path;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);
bool exists(const std::string &path);
std::string statLine(const std::array<std::int64_t, 7> &counters);

} // namespace tessivo::test
