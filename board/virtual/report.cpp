#include "report.h"

#include <cstdio>

void Reporter::say(const std::string &line) {
    std::lock_guard<std::mutex> l(mu_);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void Reporter::warn(const std::string &line) {
    std::lock_guard<std::mutex> l(mu_);
    std::fflush(stdout);
    std::fprintf(stderr, "tessivo_board: %s\n", line.c_str());
}

void Reporter::trace(uint64_t ns, const std::string &what) {
    if (!trace_)
        return;
    std::lock_guard<std::mutex> l(mu_);
    std::fprintf(stdout, "trace %llu %s\n", (unsigned long long)ns, what.c_str());
    std::fflush(stdout);
}
