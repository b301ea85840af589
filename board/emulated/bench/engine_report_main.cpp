// engine_report --run NAME CONSOLE TRACE [--run NAME CONSOLE TRACE ...]
// The engine benchmark's table, a column a run (bench_report.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_report.h"

int main(int argc, char **argv) {
    std::vector<std::string> names;
    std::vector<bench::Run> runs;
    for (int i = 1; i < argc; i += 4) {
        if (std::strcmp(argv[i], "--run") != 0 || i + 3 >= argc) {
            std::fprintf(stderr, "usage: engine_report --run NAME CONSOLE TRACE [--run ...]\n");
            return 2;
        }
        names.push_back(argv[i + 1]);
        runs.emplace_back();
        bench::read_run(argv[i + 2], argv[i + 3], runs.back());
    }
    if (runs.empty()) {
        std::fprintf(stderr, "usage: engine_report --run NAME CONSOLE TRACE [--run ...]\n");
        return 2;
    }
    std::fputs(bench::table(names, bench::rows(runs)).c_str(), stdout);
    int rc = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        for (const auto &e : runs[i].errors)
            std::fprintf(stderr, "%s: %s\n", names[i].c_str(), e.c_str());
        if (!runs[i].done) {
            std::fprintf(stderr, "%s: the guest did not finish\n", names[i].c_str());
            rc = 1;
        }
    }
    return rc;
}
