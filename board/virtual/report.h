// Lines on the terminal from any thread: messages, colour changes and, with
// --trace, timestamped events for tests and latency figures.  No call ever
// waits for the reader: what does not fit now is dropped, and counted in a
// line of its own once the reader catches up.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// Text that may end in newlines, as a line: the newlines dropped.
std::string without_trailing_newlines(std::string text);
// What an errno value means, for a message.
std::string error_text(int err);

class Reporter {
public:
    explicit Reporter(bool trace);
    Reporter(const Reporter &) = delete;
    Reporter &operator=(const Reporter &) = delete;

    // a line without its newline, escaped here (tessivo::escapedLine)
    void say(const std::string &line);
    void warn(const std::string &line);
    bool tracing() const { return trace_; }
    // "trace <CLOCK_MONOTONIC ns> <what>"
    void trace(uint64_t ns, const std::string &what);
    // at the end: a short while for what is still held back
    void drain(int timeout_ms);

private:
    // standard output or error, opened for writes that never wait
    struct Channel {
        int fd = -1;
        bool socket = false;
        std::string held; // the rest of a line the reader took only part of
        unsigned long dropped = 0;
        const char *name = "";
    };

    void put(Channel &c, const std::string &line);
    // false while the reader still lags
    bool send_held(Channel &c);
    // what is held back, then how many lines were dropped
    bool catch_up(Channel &c);

    std::mutex mu_;
    const bool trace_;
    Channel out_, err_;
};
