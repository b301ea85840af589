/*
 * Runs the command inside the test process and gathers what it did. runWith points both output
 * streams at memory and hands the command a wait that returns at once, so a run of many ticks
 * passes without real delay and ends when the callback refuses one. The remaining helpers prepare
 * such runs: fixture files, argument texts, test names and the counters a meter run reads.
 */
#include "command_support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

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
        // The flush brings buffer and size up to date; until then they may lag behind the writes.
        std::fflush(stream);
        return std::string(buffer, size);
    }

private:
    char *buffer = nullptr;
    std::size_t size = 0;
    // Must stay the last member: the initialisers of buffer and size would otherwise run after
    // open_memstream and could wipe what it stored.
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
        // Without a callback the first wait already stops the run.
        return beforeTick && beforeTick(tick++);
    };
    Outcome outcome;
    outcome.status = runCommand(args, environment);
    outcome.out = out.text();
    outcome.err = err.text();
    return outcome;
}

void writeFile(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string testName(const char *what) {
    std::string name;
    for (const char *p = what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

std::string statLine(const std::array<std::int64_t, 7> &c) {
    std::string line = "cpu ";
    for (std::int64_t counter : c)
        line += " " + std::to_string(counter);
    return line + " 0 0 0\ncpu0 1 2 3 4 5 6 7 0 0 0\n";
}

} // namespace tessivo::test
