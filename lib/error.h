// How every program of the tree fails: an exception whose text is the one
// line the user reads, and the exit status it ends the run with. Each
// program catches it in one place, as libgpiod's tools die() in one.
#pragma once

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace tessivo {

inline constexpr int kOk = 0;
// a device, file or output error
inline constexpr int kFailed = 1;
// a command line the program does not take
inline constexpr int kUsageError = 2;

class Error : public std::runtime_error {
public:
    explicit Error(const std::string &message, int status = kFailed)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

struct UsageError : Error {
    explicit UsageError(const std::string &message) : Error(message, kUsageError) {}
};

// "program: message" on err (the message quotes what came from outside
// escaped already); returns the status the
// run ends with: an Error's own, kFailed for any other exception.
int reportFailure(std::FILE *err, const char *program, const std::exception &error);

} // namespace tessivo
