// Lines on the terminal from any thread: messages, colour changes and, with
// --trace, timestamped events for tests and latency figures.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class Reporter {
public:
    explicit Reporter(bool trace) : trace_(trace) {}

    void say(const std::string &line);
    void warn(const std::string &line);
    bool tracing() const { return trace_; }
    // "trace <CLOCK_MONOTONIC ns> <what>"
    void trace(uint64_t ns, const std::string &what);

private:
    std::mutex mu_;
    const bool trace_;
};
