// Cost of one PWM step and of one 4-byte write in the host build.
//   tessivo_bench [google benchmark flags]   ns per call
//   tessivo_bench --calls step|write N       N calls and nothing else, for
//                                            callgrind (see run-bench.sh)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kstub.h"
#include "tessivo_host.h"

namespace {

struct Loaded {
    file *f = nullptr;
    int interval = 0;

    Loaded() {
        kstub_reset();
        kstub_set_recording(0); // keep memory flat over millions of calls
        if (tessivo_host_load() != 0) {
            std::fprintf(stderr, "load failed\n");
            std::exit(1);
        }
        tessivo_host_state s{};
        tessivo_host_get_state(&s);
        interval = s.interval;
        int err = 0;
        f = kstub_open("tessivo", &err);
        if (!f) {
            std::fprintf(stderr, "open failed: %d\n", err);
            std::exit(1);
        }
        // lines switching on every step: level 1 everywhere
        long long pos = 0;
        kstub_write_at(f, "111", 3, &pos);
    }
    ~Loaded() {
        kstub_release(f);
        tessivo_host_unload();
    }

    // one expiry of the module's timer, through the stand-in's tick
    void step() { kstub_tick(interval); }

    void write4() {
        long long pos = 0;
        if (kstub_write_at(f, "210\n", 4, &pos) != 4)
            std::abort();
    }
};

void BM_PwmStep(benchmark::State &state) {
    Loaded m;
    for (auto _ : state)
        m.step();
}
BENCHMARK(BM_PwmStep);

void BM_Write4(benchmark::State &state) {
    Loaded m;
    for (auto _ : state)
        m.write4();
}
BENCHMARK(BM_Write4);

// baseline of the same run: the stand-in's tick with no timer pending
void BM_EmptyTick(benchmark::State &state) {
    kstub_reset();
    kstub_set_recording(0);
    for (auto _ : state)
        kstub_tick(1);
}
BENCHMARK(BM_EmptyTick);

int calls(const char *what, long n) {
    Loaded m;
    if (!std::strcmp(what, "step")) {
        for (long i = 0; i < n; i++)
            m.step();
    } else if (!std::strcmp(what, "write")) {
        for (long i = 0; i < n; i++)
            m.write4();
    } else {
        std::fprintf(stderr, "--calls step|write N\n");
        return 2;
    }
    return kstub_bug_count() ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && !std::strcmp(argv[1], "--calls"))
        return calls(argv[2], std::atol(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
