// The summary line a reliability run ends with, one line that
// scripts/reliability.sh collects into docs/reliability.md:
//
//   figure: name=NAME ops=N held=yes|no seconds=S [KEY=VALUE ...]
//
// ops counts the operations the run checked, held says whether every check
// passed, seconds is how long those operations took; the rest are the run's
// own figures.  No value holds a space.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tessivo_figure {

using Extra = std::vector<std::pair<std::string, std::string>>;

// a number with a fixed count of decimals, as the line's values are written
inline std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

inline std::string line(const std::string &name, long long ops, bool held, double seconds,
                        const Extra &extra = {}) {
    std::string s = "figure: name=" + name + " ops=" + std::to_string(ops) +
                    " held=" + (held ? "yes" : "no") + " seconds=" + fixed(seconds, 1);
    for (const auto &kv : extra)
        s += " " + kv.first + "=" + kv.second;
    return s;
}

inline void print(const std::string &name, long long ops, bool held, double seconds,
                  const Extra &extra = {}) {
    std::printf("%s\n", line(name, ops, held, seconds, extra).c_str());
    std::fflush(stdout);
}

} // namespace tessivo_figure
