// The engine benchmark's reading of a trace: a made-up trace of set and
// clear stores with the guest's markers, right and wrong in one way at a time.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "bcm2835_gpio.h"
#include "bench_markers.h"
#include "bench_report.h"

namespace {

constexpr std::uint32_t kRed = BCM2835_GPIO_BIT(BOARD_RED_GPIO),
                        kGreen = BCM2835_GPIO_BIT(BOARD_GREEN_GPIO),
                        kBlue = BCM2835_GPIO_BIT(BOARD_BLUE_GPIO);

struct Trace {
    std::vector<board::Event> ev;

    void store(std::uint64_t t, std::uint32_t offset, std::uint32_t bits) {
        ev.push_back({board::Event::Kind::Write, t, offset, bits, ev.size()});
    }
    void set(std::uint64_t t, std::uint32_t bits) { store(t, BCM2835_GPSET0, bits); }
    void clear(std::uint64_t t, std::uint32_t bits) { store(t, BCM2835_GPCLR0, bits); }
    void mark(std::uint64_t t, unsigned kind, unsigned arg) {
        ev.push_back(
            {board::Event::Kind::Marker, t, BCM2835_GPLEV0, BOARD_MARK(kind, arg), ev.size()});
    }
    void write(std::uint64_t t, int purpose, int r, int g, int b) {
        mark(t, MARK_BENCH_WRITE, BENCH_WRITE_ARG(purpose, BOARD_CODE_ARG(r, g, b)));
    }
    // every line at half, periods of 20 ms from t0, the one at `late` started 10 ms late
    void pulses(std::uint64_t t0, int periods, int late = -1) {
        for (int k = 0; k < periods; ++k) {
            const std::uint64_t t = t0 + 20000u * k + (k == late ? 10000u : 0u);
            set(t, kRed | kGreen | kBlue);
            clear(t + 10000 - (k == late ? 5000u : 0u), kRed | kGreen | kBlue);
        }
    }
    bench::Run read() const {
        bench::Run run;
        bench::read_trace(ev, run);
        return run;
    }
};

const bench::Latency &latency(const bench::Run &run, const char *from, const char *to) {
    return run.latency.at({bench::code_from_text(from), bench::code_from_text(to)});
}

TEST(BenchReport, FloodCountsPeriodsOffTheirMedianOnEveryLine) {
    for (int late : {-1, 5}) {
        Trace tr;
        tr.mark(0, MARK_BENCH_FLOOD_BEGIN, BENCH_FLOOD);
        tr.pulses(100, 10, late);
        tr.mark(200000, MARK_BENCH_FLOOD_END, BENCH_FLOOD);
        const auto run = tr.read();
        const auto &f = run.floods[BENCH_FLOOD];
        ASSERT_TRUE(f.ran);
        EXPECT_EQ(f.periods, 27u);
        EXPECT_DOUBLE_EQ(f.median_us, 20000);
        // one step late: the period before it long, the one after short
        EXPECT_EQ(f.off, late < 0 ? 0u : 6u) << "late " << late;
        EXPECT_DOUBLE_EQ(f.worst_us, late < 0 ? 0 : 10000);
        EXPECT_FALSE(run.floods[BENCH_FLOOD_RR].ran);
    }
}

TEST(BenchReport, LightIsTheLastDarkLineToRise) {
    Trace tr;
    tr.write(0, BENCH_SET, 0, 0, 0);
    tr.write(1000, BENCH_LATENCY, 2, 2, 2);
    tr.set(4000, kRed);
    tr.set(9000, kGreen | kBlue);
    tr.write(50000, BENCH_SET, 1, 0, 0);
    tr.set(52000, kRed); // already lit: not a rise
    tr.write(60000, BENCH_LATENCY, 0, 1, 1);
    tr.set(61000, kGreen);
    // blue stays dark until the next write
    tr.write(90000, BENCH_SET, 0, 0, 0);
    tr.set(95000, kBlue);
    const auto run = tr.read();
    EXPECT_EQ(latency(run, "000", "222").us, std::vector<double>{8000});
    EXPECT_EQ(latency(run, "000", "222").missed, 0);
    EXPECT_TRUE(latency(run, "100", "011").us.empty());
    EXPECT_EQ(latency(run, "100", "011").missed, 1);
}

TEST(BenchReport, GlitchesArePulsesShorterThan50usAfterTheWrite) {
    Trace tr;
    tr.write(0, BENCH_SET, 0, 2, 0);
    tr.set(10, kGreen);
    tr.clear(30, kGreen); // before the change: not counted
    tr.set(40, kGreen);
    tr.write(1000, BENCH_GLITCH, 0, 1, 0);
    tr.clear(2000, kGreen);
    tr.set(2049, kGreen); // 49 us low: a glitch
    tr.clear(12049, kGreen);
    tr.set(22049, kGreen);
    tr.write(30000, BENCH_SET, 0, 2, 0);
    tr.write(40000, BENCH_GLITCH, 0, 1, 0);
    tr.clear(41000, kGreen);
    tr.set(41050, kGreen); // 50 us: not shorter than a glitch
    const auto run = tr.read();
    EXPECT_EQ(run.glitch_changes, 2);
    EXPECT_EQ(run.changes_with_glitch, 1);
    EXPECT_EQ(run.glitch_pulses, 1);
    EXPECT_DOUBLE_EQ(run.glitch_longest_us, 49);
}

TEST(BenchReport, ConsolePairsEachOnWithItsOff) {
    std::istringstream console("@boot 6.12.122\r\n"
                               "@bench busy 111 on ns=1010\n"
                               "@bench busy 111 off ns=1000\n"
                               "@bench busy 111 off ns=2000\n"
                               "@bench busy 111 on ns=2004\n"
                               "@bench busy 111 on ns=3000\n"
                               "@bench busy 111 off ns=3000\n"
                               "@bench idle 000 on wall_ns=1000 idle_ns=990\n"
                               "@bench idle 000 off wall_ns=1000 idle_ns=995\n"
                               "@bench idle 210 on wall_ns=1000 idle_ns=0\n"
                               "@bench idle 210 off wall_ns=1000 idle_ns=0\n"
                               "@bench expiry-events 222 on seconds=5 events=600 engine=500\n"
                               "@bench expiry-events 222 off seconds=5 events=95 engine=0\n"
                               "@bench error write /dev/tessivo: No such device\n");
    bench::Run run;
    bench::read_console(console, run);
    EXPECT_EQ(run.kernel, "6.12.122");
    EXPECT_FALSE(run.done);
    EXPECT_EQ(run.errors, std::vector<std::string>{"write /dev/tessivo: No such device"});
    // slowdowns of 1 %, 0.2 % and 0: the median is the middle one
    EXPECT_DOUBLE_EQ(run.busy.at("111").median_ratio(), 0.002);
    EXPECT_NEAR(run.idle.at("000").median_added(), 0.005, 1e-12);
    // no idle time kept: no idle figure
    EXPECT_EQ(run.idle.count("210"), 0u);
    EXPECT_DOUBLE_EQ(run.counts.at("222").engine.median_on(), 100);
    EXPECT_DOUBLE_EQ(run.counts.at("222").events.median_added(), 101);
}

} // namespace
