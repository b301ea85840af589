// Cost of one PWM step, of one 4-byte write and of one brightness_set (as a
// trigger calls it) in the host build, and brightness_set as a share of
// the step.
//   tessivo_bench [google benchmark flags]   ns per call
//   tessivo_bench --calls step|write|brightness N
//                                            N calls and nothing else, for
//                                            callgrind (see run-bench.sh)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kstub.h"
#include "tessivo_host.h"

namespace {

constexpr unsigned long long kStepNs = 10000000; // the engine's step

struct Loaded {
    file *f = nullptr;

    Loaded() {
        kstub_reset();
        kstub_set_recording(0); // keep memory flat over millions of calls
        if (tessivo_host_load() != 0) {
            std::fprintf(stderr, "load failed\n");
            std::exit(1);
        }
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

    // one expiry of the module's timer, through the stand-in's clock
    void step() { kstub_advance_ns(kStepNs); }

    void write4() {
        long long pos = 0;
        if (kstub_write_at(f, "210\n", 4, &pos) != 4)
            std::abort();
    }

    // the module's brightness_set itself, full then off, as a blink does
    void brightness() { tessivo_host_brightness_set(TESSIVO_RED, level ^= 2); }
    unsigned level = 0;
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

void BM_BrightnessSet(benchmark::State &state) {
    Loaded m;
    for (auto _ : state)
        m.brightness();
}
BENCHMARK(BM_BrightnessSet);

// baseline of the same run: the stand-in's clock as far with no timer pending
void BM_EmptyTick(benchmark::State &state) {
    kstub_reset();
    kstub_set_recording(0);
    for (auto _ : state)
        kstub_advance_ns(kStepNs);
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
    } else if (!std::strcmp(what, "brightness")) {
        for (long i = 0; i < n; i++)
            m.brightness();
    } else {
        std::fprintf(stderr, "--calls step|write|brightness N\n");
        return 2;
    }
    return kstub_bug_count() ? 1 : 0;
}

// The console's report, keeping each benchmark's ns per call for the ratio.
class Reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration)
                ns[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && !std::strcmp(argv[1], "--calls"))
        return calls(argv[2], std::atol(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // the step less the stand-in's empty tick: the timer run itself
    const auto &ns = reporter.ns;
    if (ns.count("BM_PwmStep") && ns.count("BM_EmptyTick") && ns.count("BM_BrightnessSet")) {
        const double step = ns.at("BM_PwmStep") - ns.at("BM_EmptyTick");
        std::printf("brightness_set / PWM step: %.1f ns / %.1f ns = %.3f\n",
                    ns.at("BM_BrightnessSet"), step, ns.at("BM_BrightnessSet") / step);
    }
    return 0;
}
