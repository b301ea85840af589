#include "command_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::test {

namespace {

// A stream whose text the test reads once the command is done.
class Capture {
public:
    Capture() : stream(open_memstream(&buffer, &size)) {
        if (!stream)
            throw std::runtime_error("open_memstream failed");
    }
    ~Capture() {
        if (stream)
            std::fclose(stream);
        std::free(buffer);
    }
    std::FILE *file() const { return stream; }
    std::string text() {
        std::fflush(stream);
        return std::string(buffer, size);
    }

private:
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *stream;
};

} // namespace

Outcome runWith(const std::vector<std::string> &args, const std::string &statPath,
                const std::function<bool(int)> &beforeTick, std::vector<int> *intervals,
                bool colourTerminal) {
    Capture out, err;
    CommandEnvironment environment;
    environment.out = out.file();
    environment.err = err.file();
    environment.statPath = statPath;
    environment.colourTerminal = colourTerminal;
    int tick = 0;
    environment.wait = [&](std::chrono::milliseconds interval) {
        if (intervals)
            intervals->push_back(int(interval.count()));
        return beforeTick && beforeTick(tick++);
    };
    Outcome outcome;
    outcome.status = runCommand(args, environment);
    outcome.out = out.text();
    outcome.err = err.text();
    return outcome;
}

TempDir::TempDir() {
    char name[] = "/tmp/tessivo-cli-XXXXXX";
    if (!mkdtemp(name))
        throw std::runtime_error("mkdtemp failed");
    path = name;
}

TempDir::~TempDir() {
    nftw(
        path.c_str(),
        [](const char *file, const struct stat *, int, FTW *) { return ::remove(file); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string readFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string statLine(const std::array<std::int64_t, 7> &c) {
    std::string line = "cpu ";
    for (std::int64_t counter : c)
        line += " " + std::to_string(counter);
    return line + " 0 0 0\ncpu0 1 2 3 4 5 6 7 0 0 0\n";
}

} // namespace tessivo::test
