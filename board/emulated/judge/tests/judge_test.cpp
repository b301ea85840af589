// The judge must pass a correct waveform and catch each kind of wrong one.
// The fixture is a small model of the board: a module whose hrtimer steps
// every 10 ms and rests while every line is off or full, on a kernel of
// 4 ms ticks (a trigger's timer runs on them), and a guest script leaving
// markers, with switches that break one property of the driver at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bcm2835_gpio.h"
#include "console.h"
#include "judge.h"
#include "markers.h"
#include "trace.h"

namespace {

using board::Check;
using board::Event;

constexpr double kJiffy = 4000;
constexpr double kStep = 10000;

enum class Fault {
    None,
    ShortPeriod,      // re-armed every 8 ms
    DriftingRearm,    // re-armed from the current time plus a late run
    WakeLost,         // every third wake of a resting engine never comes
    WakeWithinAStep,  // a resting engine woken at once even just after its run
    HalfNeverCleared, // level 1 behaves as level 2
    HalfShort,        // level 1 cleared one jiffy after the latch
    MidPeriodSwitch,  // a new colour switches lines inside the period
    LateTakeover,     // the latch takes the request of the period before
    LatchOrder,       // latch stores blue, green, red
    TimerOutlivesUnload,
    ExitLeavesRed,        // unload switches only green and blue off
    TwinTouches,          // the refused second copy writes a function select
    InitLeavesBlue,       // load does not make blue an output
    SlowFirstRun,         // the first run after a load three periods after its write
    PartWhileHeld,        // a write asleep in a fault has stored its first byte
    LostSoakWrite,        // every third soak write returns but is never stored
    BrightnessLost,       // brightness written through sysfs never stored
    ShortBeats,           // the heartbeat lights red 30 ms a beat
    EvenBeats,            // the second beat half a cycle after the first
    TriggerMovesGreen,    // the heartbeat drives green with red
    TriggerOutlivesWrite, // a colour written leaves the heartbeat running
    RefusedStoresLate,    // a refused load clears a line after it returned
};

class Board {
public:
    // green: the line of header pin 13 (21 on a Model B revision 1)
    explicit Board(Fault f, unsigned green = BOARD_GREEN_GPIO)
        : fault_(f), masks_{1u << 17, 1u << green, 1u << 22},
          green_fsel_(1u << BCM2835_GPFSEL_SHIFT(green)) {}

    std::vector<Event> events;

    void mark(unsigned kind, unsigned arg = 0) {
        events.push_back({Event::Kind::Marker, static_cast<std::uint64_t>(now_), BCM2835_GPLEV0,
                          BOARD_MARK(kind, arg), events.size()});
    }

    void store(std::uint32_t off, std::uint32_t value, double t) {
        events.push_back(
            {Event::Kind::Write, static_cast<std::uint64_t>(t), off, value, events.size()});
    }

    // Let guest time pass; the timer runs on its ticks meanwhile.
    void wait(double us) {
        const double until = now_ + us;
        for (;;) {
            const bool run = running_ && next_run_ <= until;
            const bool owed = owed_t_ > 0 && owed_t_ <= until;
            if (hb_ch_ >= 0 && hb_next_ <= until && (!run || hb_next_ <= next_run_) &&
                (!owed || hb_next_ <= owed_t_)) {
                now_ = hb_next_;
                beat();
            } else if (owed && (!run || owed_t_ <= next_run_)) {
                now_ = owed_t_;
                for (int c = 0; c < 3; ++c)
                    if (owed_ & (1 << c))
                        store(0x28, masks_[c], now_);
                owed_t_ = 0;
                owed_ = 0;
            } else if (run) {
                now_ = next_run_;
                step();
            } else {
                break;
            }
        }
        now_ = until;
    }

    void load() {
        mark(MARK_LOAD_BEGIN, MODULE_MAIN);
        now_ += 50;
        store(0x04, 0x00200000, now_);
        store(0x28, masks_[0], now_);
        store(0x08, green_fsel_, now_);
        store(0x28, masks_[1], now_);
        store(0x08, fault_ == Fault::InitLeavesBlue ? green_fsel_ : green_fsel_ | 0x40, now_);
        store(0x28, masks_[2], now_);
        for (int c = 0; c < 3; ++c)
            req_[c] = level_[c] = 0;
        unsettled_ = false;
        may_cut_ = true;
        step_ = -1;
        // resting, dark, until a write
        running_ = false;
        last_run_ = -1e9;
        first_wake_ = true;
        now_ += 300;
        mark(MARK_LOAD_END, 0);
    }

    // A load that set the lines up and was then refused (ENOMEM), as a
    // fault walk's steps are.
    void refused_load() {
        mark(MARK_LOAD_BEGIN, MODULE_MAIN);
        now_ += 50;
        store(0x04, 0x00200000, now_);
        store(0x28, masks_[0], now_);
        now_ += 100;
        if (fault_ != Fault::RefusedStoresLate)
            store(0x04, 0, now_);
        now_ += 50;
        mark(MARK_LOAD_END, 12);
        if (fault_ == Fault::RefusedStoresLate)
            store(0x04, 0, now_ + 50);
    }

    void twin() {
        mark(MARK_LOAD_BEGIN, MODULE_TWIN);
        now_ += 200;
        if (fault_ == Fault::TwinTouches)
            store(0x08, green_fsel_ | 0x40, now_);
        now_ += 200;
        mark(MARK_LOAD_END, 14);
    }

    void unload() {
        mark(MARK_UNLOAD_BEGIN);
        hb_ch_ = -1; // the LEDs go first, their triggers with them
        now_ += 100;
        if (fault_ != Fault::TimerOutlivesUnload) {
            running_ = false;
        } else if (!running_) {
            running_ = true; // woken by the unload, and never stopped
            next_run_ = now_ + kStep;
        }
        if (fault_ != Fault::ExitLeavesRed)
            store(0x28, masks_[0], now_);
        store(0x28, masks_[1], now_);
        store(0x28, masks_[2], now_);
        now_ += 100;
        mark(MARK_UNLOAD_END, 0);
    }

    // A colour written, through the device file or the brightness files;
    // the marker after it carries the colour asked for.
    void colour(const char *code, bool brightness = false) {
        mark(MARK_WRITE_BEGIN);
        now_ += 30;
        if (fault_ != Fault::TriggerOutlivesWrite)
            hb_ch_ = -1;
        for (int c = 0; c < 3; ++c)
            if (!brightness || fault_ != Fault::BrightnessLost)
                request(c, code[c] - '0');
        wake();
        wait(30);
        mark(MARK_WRITE_END, BOARD_CODE_ARG(code[0] - '0', code[1] - '0', code[2] - '0'));
    }

    // A write of `code` whose bytes after the first sleep in a user fault
    // for `us`; the module stores all of them once the fault is served.
    void held_colour(const char *code, double us) {
        mark(MARK_WRITE_BEGIN);
        mark(MARK_HOLD_BEGIN, BOARD_CODE_ARG(req_[0], req_[1], req_[2]));
        if (fault_ == Fault::PartWhileHeld) {
            request(0, code[0] - '0');
            wake();
        }
        wait(us);
        mark(MARK_HOLD_END, BOARD_CODE_ARG(code[0] - '0', code[1] - '0', code[2] - '0'));
        colour(code);
    }

    // A soak writer's call: `levels` per line from red up, '-' for a line
    // it does not touch. begin and end may interleave across writers.
    void soak_begin(unsigned id) {
        mark(MARK_SOAK_WRITE, id);
        now_ += 20;
    }
    void soak_end(unsigned id, const char *levels) {
        unsigned effect = 0;
        const bool drop = fault_ == Fault::LostSoakWrite && ++soak_writes_ % 3 == 0;
        for (int c = 0; c < 3; ++c)
            if (levels[c] != '-') {
                effect |= static_cast<unsigned>(levels[c] - '0' + 1) << (2 * c);
                if (!drop)
                    request(c, levels[c] - '0');
            }
        wake();
        wait(20);
        mark(MARK_SOAK_DONE, BOARD_SOAK_DONE_ARG(id, effect, 1));
    }

    void section(unsigned id, bool begin) {
        mark(begin ? MARK_SECTION_BEGIN : MARK_SECTION_END, id);
    }

    // The heartbeat trigger on channel ch from now, a cycle of cycle_us.
    void heartbeat(int ch, double cycle_us) {
        hb_ch_ = ch;
        hb_cycle_ = cycle_us;
        hb_phase_ = 0;
        hb_next_ = now_;
    }

    // Until a step that cut a period short for a new colour, or a beat's
    // cycle on a board that never cuts.
    void wait_for_cut() {
        const int n = cuts_;
        for (double waited = 0; cuts_ == n && waited < hb_cycle_; waited += 1000)
            wait(1000);
    }

private:
    Fault fault_;
    std::uint32_t masks_[3];
    std::uint32_t green_fsel_; // green's field in GPFSEL2 as an output
    double now_ = 1e6;
    bool running_ = false; // else resting
    double next_run_ = 0, last_run_ = -1e9;
    bool first_wake_ = true;
    int wakes_ = 0;
    int step_ = -1;
    bool unsettled_ = false, may_cut_ = true; // as the module keeps them
    int cuts_ = 0;
    int req_[3] = {0, 0, 0}, prev_req_[3] = {0, 0, 0}, level_[3] = {0, 0, 0};
    double owed_t_ = 0; // HalfShort: clears due at this time
    int owed_ = 0;
    int soak_writes_ = 0;
    int hb_ch_ = -1, hb_phase_ = 0; // the heartbeat's channel, -1 when none
    double hb_cycle_ = 0, hb_next_ = 0;

    // One edge of the heartbeat: lit 18 jiffies (72 ms at HZ=250), dark to
    // a quarter of the cycle, lit again, dark to the cycle's end.
    void beat() {
        const double on = fault_ == Fault::ShortBeats ? 30000 : 18 * kJiffy;
        const double second = hb_cycle_ / (fault_ == Fault::EvenBeats ? 2 : 4);
        const double next[4] = {on, second - on, on, hb_cycle_ - second - on};
        request(hb_ch_, hb_phase_ % 2 ? 0 : 2);
        if (fault_ == Fault::TriggerMovesGreen)
            request(1, req_[hb_ch_] / 2);
        wake();
        hb_next_ += next[hb_phase_];
        hb_phase_ = (hb_phase_ + 1) % 4;
    }

    double step_length() const { return fault_ == Fault::ShortPeriod ? 8000 : kStep; }

    void request(int c, int level) {
        unsettled_ = unsettled_ || req_[c] != level;
        req_[c] = level;
    }

    bool changed() const {
        for (int c = 0; c < 3; ++c)
            if (req_[c] != level_[c])
                return true;
        return false;
    }

    // A request changed: a resting engine starts a period at once, or a
    // step after its last run.
    void wake() {
        if (running_ || !changed())
            return;
        if (fault_ == Fault::WakeLost && ++wakes_ % 3 == 0)
            return;
        running_ = true;
        step_ = -1;
        next_run_ = fault_ == Fault::WakeWithinAStep ? now_ : std::max(now_, last_run_ + kStep);
        if (fault_ == Fault::SlowFirstRun && first_wake_)
            next_run_ += 3 * 2 * kStep;
        first_wake_ = false;
    }

    void step() {
        const double t = now_ + 5; // the hard interrupt's own latency
        last_run_ = now_;
        const bool from_rest = step_ < 0;
        if (++step_ >= 2) {
            step_ = 0;
        } else if (!from_rest && may_cut_ && changed() && fault_ != Fault::MidPeriodSwitch) {
            step_ = 0;
            ++cuts_;
        }
        if (step_ == 0) {
            may_cut_ = !unsettled_ || from_rest;
            unsettled_ = false;
            for (int c = 0; c < 3; ++c)
                level_[c] = fault_ == Fault::LateTakeover ? prev_req_[c] : req_[c];
            if (fault_ == Fault::LateTakeover)
                for (int c = 0; c < 3; ++c)
                    prev_req_[c] = req_[c];
            const int order[3] = {2, 1, 0}, normal[3] = {0, 1, 2};
            const int *o = fault_ == Fault::LatchOrder ? order : normal;
            for (int n = 0; n < 3; ++n)
                store(level_[o[n]] > 0 ? 0x1c : 0x28, masks_[o[n]], t);
            if (fault_ == Fault::HalfShort) {
                for (int c = 0; c < 3; ++c)
                    if (level_[c] == 1)
                        owed_ |= 1 << c;
                owed_t_ = owed_ ? t + kJiffy : 0;
            }
        } else {
            for (int c = 0; c < 3; ++c) {
                int lvl = fault_ == Fault::MidPeriodSwitch ? req_[c] : level_[c];
                if (fault_ == Fault::HalfNeverCleared && lvl == 1)
                    continue;
                if (fault_ == Fault::HalfShort && lvl == 1)
                    continue; // cleared early instead
                if (lvl == step_ || (fault_ == Fault::MidPeriodSwitch && lvl == 0 && level_[c] > 0))
                    store(0x28, masks_[c], t);
            }
        }
        bool steady = true;
        for (int c = 0; c < 3; ++c)
            steady = steady && (level_[c] == 0 || level_[c] == 2);
        if (step_ == 0 && steady && fault_ != Fault::TimerOutlivesUnload) {
            running_ = false; // rest
            return;
        }
        if (fault_ == Fault::DriftingRearm)
            next_run_ = now_ + step_length() + 700;
        else
            next_run_ += step_length();
    }
};

// The guest script of the real run, shortened: every section, a sweep of
// all colours, a refused twin, an unload and a few cycles.
std::vector<Event> scenario(Fault f, unsigned green = BOARD_GREEN_GPIO) {
    static const char *codes[27] = {"000", "001", "002", "010", "011", "012", "020", "021", "022",
                                    "100", "101", "102", "110", "111", "112", "120", "121", "122",
                                    "200", "201", "202", "210", "211", "212", "220", "221", "222"};
    const double period = 20000;
    Board b(f, green);
    b.mark(MARK_START, BOARD_PROTOCOL);
    b.section(SECTION_LOAD, true);
    b.load();
    b.section(SECTION_LOAD, false);
    for (unsigned s : {SECTION_DEVICE, SECTION_SIGNALS, SECTION_CONCURRENT}) {
        b.section(s, true);
        b.colour("120");
        b.wait(3 * period);
        if (s == SECTION_SIGNALS) {
            b.held_colour("222", 6 * period);
            b.wait(2 * period);
        }
        b.section(s, false);
    }
    // the LED class devices: brightness files, a heartbeat on red ended
    // by a colour write
    b.section(SECTION_LEDS, true);
    b.colour("201", true);
    b.wait(6 * period);
    b.colour("012");
    b.wait(2 * period);
    b.mark(MARK_TRIGGERS, BOARD_CHANNEL_BIT(0));
    b.heartbeat(0, 1260000);
    b.wait(5e6);
    // just after a beat cut a period: the colour waits for that period's end
    b.wait_for_cut();
    b.wait(2000);
    b.colour("210");
    b.wait(1.5e6);
    b.section(SECTION_LEDS, false);
    b.section(SECTION_SWEEP, true);
    for (int i = 0; i < 27; ++i) {
        b.colour(codes[i]);
        b.wait(5 * period + (i * 10 % 27) * period / 27);
    }
    b.section(SECTION_SWEEP, false);
    b.section(SECTION_TWIN, true);
    b.colour("212");
    b.wait(2 * period);
    b.twin();
    b.wait(3 * period);
    b.section(SECTION_TWIN, false);
    b.section(SECTION_UNLOAD, true);
    b.colour("222");
    b.wait(2 * period);
    b.unload();
    b.wait(8 * period);
    b.section(SECTION_UNLOAD, false);
    b.section(SECTION_CYCLES, true);
    for (int i = 0; i < 3; ++i) {
        b.load();
        b.colour("202");
        // a change just after the rest: latched a step after the last run
        b.wait(0.25 * period);
        b.colour("022");
        b.wait(1.25 * period);
        b.unload();
    }
    b.section(SECTION_CYCLES, false);
    // a load with triggers on red and blue, unloaded with them running
    b.section(SECTION_LEDS_BOOT, true);
    b.mark(MARK_TRIGGERS, BOARD_CHANNEL_BIT(0) | BOARD_CHANNEL_BIT(2));
    b.load();
    b.heartbeat(0, 860000);
    b.wait(5e6);
    b.unload();
    b.wait(8 * period);
    b.section(SECTION_LEDS_BOOT, false);
    b.section(SECTION_SOAK, true);
    b.load();
    static const struct {
        const char *levels;
        double wait; // periods after it
    } soak[] = {{"2-1", 1.5}, {"-0-", 0.3}, {"112", 2.2}, {"--2", 1.1}, {"0--", 0.7},
                {"221", 3.0}, {"-1-", 0.2}, {"000", 1.6}, {"2--", 2.4}};
    for (const auto &w : soak) {
        b.soak_begin(1);
        b.soak_end(1, w.levels);
        b.wait(w.wait * period);
    }
    // two writers in flight at once: either may be the last on red
    b.soak_begin(0);
    b.soak_begin(2);
    b.soak_end(0, "1--");
    b.soak_end(2, "20-");
    b.wait(2 * period);
    b.unload();
    b.section(SECTION_SOAK, false);
    // a fault walk's steps: a load refused once it set the lines up, then
    // one that loads and is unloaded at once
    b.section(SECTION_FAULTS, true);
    b.refused_load();
    b.wait(period);
    b.load();
    b.wait(period / 2);
    b.unload();
    b.section(SECTION_FAULTS, false);
    b.mark(MARK_DONE);
    return b.events;
}

std::vector<Check> run(Fault f, bool expect_load = true, bool timing = true) {
    board::TraceStats stats;
    stats.markers = stats.clock_reads = 1;
    board::Config cfg;
    cfg.expect_load = expect_load;
    cfg.soak = true;
    cfg.checkers = true;
    cfg.timing = timing;
    return board::judge(scenario(f), stats, cfg);
}

std::vector<std::string> failed(const std::vector<Check> &checks) {
    std::vector<std::string> out;
    for (const Check &c : checks)
        if (!c.ok)
            out.push_back(c.name + ": " + c.detail);
    return out;
}

bool fails(const std::vector<Check> &checks, const std::string &name) {
    for (const Check &c : checks)
        if (c.name == name)
            return !c.ok;
    ADD_FAILURE() << "no check named " << name;
    return false;
}

TEST(Judge, CorrectBoardPassesEveryCheck) {
    const auto checks = run(Fault::None);
    EXPECT_EQ(failed(checks), std::vector<std::string>{});
    int colours = 0;
    for (const Check &c : checks)
        colours += c.name.rfind("pwm.colour.", 0) == 0;
    EXPECT_EQ(colours, 27);
}

struct FaultCase {
    const char *what;
    Fault fault;
    const char *check; // must fail
};

class JudgeCatches : public ::testing::TestWithParam<FaultCase> {};

TEST_P(JudgeCatches, Fault) {
    const FaultCase &c = GetParam();
    const auto checks = run(c.fault);
    EXPECT_TRUE(fails(checks, c.check))
        << c.what << "; failed: " << ::testing::PrintToString(failed(checks));
    if (getenv("BOARD_JUDGE_SHOW"))
        for (const std::string &f : failed(checks))
            std::cout << "  " << c.what << " -> " << f.substr(0, 150) << '\n';
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JudgeCatches,
    ::testing::Values(
        FaultCase{"steps of 8 ms", Fault::ShortPeriod, "pwm.period"},
        FaultCase{"re-arm from now drifts", Fault::DriftingRearm, "pwm.grid"},
        FaultCase{"a resting engine not woken", Fault::WakeLost, "pwm.takeover"},
        FaultCase{"a resting engine woken within a step", Fault::WakeWithinAStep,
                  "cycles.waveform"},
        FaultCase{"half level shown as full", Fault::HalfNeverCleared, "pwm.colour.101"},
        FaultCase{"half level cleared after one jiffy", Fault::HalfShort, "pwm.half-level"},
        FaultCase{"half level cleared off the grid", Fault::HalfShort, "pwm.grid"},
        FaultCase{"colour switched mid-period", Fault::MidPeriodSwitch, "sweep.waveform"},
        FaultCase{"colour taken a period late", Fault::LateTakeover, "pwm.takeover"},
        FaultCase{"latch stores out of order", Fault::LatchOrder, "sweep.waveform"},
        FaultCase{"timer still runs after unload", Fault::TimerOutlivesUnload,
                  "unload.timer-stopped"},
        FaultCase{"unload leaves red on", Fault::ExitLeavesRed, "unload.exit-writes"},
        FaultCase{"refused copy touches the block", Fault::TwinTouches, "twin.untouched"},
        FaultCase{"blue never made an output", Fault::InitLeavesBlue, "load.init-writes"},
        FaultCase{"first run three periods late", Fault::SlowFirstRun, "pwm.takeover"},
        FaultCase{"part of a held write lit", Fault::PartWhileHeld, "signals.held-write"},
        FaultCase{"soak write never stored", Fault::LostSoakWrite, "soak.lost"},
        FaultCase{"soak write not at the next latch", Fault::LostSoakWrite, "soak.takeover"},
        FaultCase{"soak period shows no written level", Fault::LostSoakWrite, "soak.periods"},
        FaultCase{"cycles see the same unload fault", Fault::ExitLeavesRed, "cycles.trace"},
        FaultCase{"brightness never stored", Fault::BrightnessLost, "leds.brightness"},
        FaultCase{"heartbeat beats too short", Fault::ShortBeats, "leds.heartbeat"},
        FaultCase{"heartbeat beats evenly spaced", Fault::EvenBeats, "leds-boot.heartbeat"},
        FaultCase{"heartbeat drives green too", Fault::TriggerMovesGreen, "leds.heartbeat"},
        FaultCase{"heartbeat drives green too", Fault::TriggerMovesGreen, "leds.waveform"},
        FaultCase{"a colour write leaves the trigger", Fault::TriggerOutlivesWrite,
                  "leds.taken-back"},
        FaultCase{"unload with a trigger leaves red on", Fault::ExitLeavesRed,
                  "leds-boot.exit-writes"},
        FaultCase{"a refused load stores after it returned", Fault::RefusedStoresLate,
                  "faults.waveform"}));

// On a kernel too slow for the timer's pace the judge still sees what the
// stores show whatever the pace, and nothing of the pace itself.
TEST(Judge, UntimedPassesACorrectBoardAndAnyPace) {
    EXPECT_EQ(failed(run(Fault::None, true, false)), std::vector<std::string>{});
    EXPECT_EQ(failed(run(Fault::ShortPeriod, true, false)), std::vector<std::string>{});
    EXPECT_EQ(failed(run(Fault::SlowFirstRun, true, false)), std::vector<std::string>{});
}

class UntimedCatches : public ::testing::TestWithParam<FaultCase> {};

TEST_P(UntimedCatches, Fault) {
    const FaultCase &c = GetParam();
    const auto checks = run(c.fault, true, false);
    EXPECT_TRUE(fails(checks, c.check))
        << c.what << "; failed: " << ::testing::PrintToString(failed(checks));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UntimedCatches,
    ::testing::Values(
        FaultCase{"timer still runs after unload", Fault::TimerOutlivesUnload,
                  "unload.timer-stopped"},
        FaultCase{"unload leaves red on", Fault::ExitLeavesRed, "unload.exit-writes"},
        FaultCase{"cycles see the same unload fault", Fault::ExitLeavesRed, "cycles.trace"},
        FaultCase{"refused copy touches the block", Fault::TwinTouches, "twin.untouched"},
        FaultCase{"blue never made an output", Fault::InitLeavesBlue, "load.init-writes"},
        FaultCase{"a refused load stores after it returned", Fault::RefusedStoresLate,
                  "trace.stores"}));

std::string check_figure(const std::vector<Check> &checks, const std::string &name,
                         const std::string &key) {
    for (const Check &c : checks)
        if (c.name == name && c.figures.count(key))
            return c.figures.at(key);
    return "none";
}

TEST(Judge, SoakChecksCarryTheirFigures) {
    const auto good = run(Fault::None);
    EXPECT_GT(std::atoi(check_figure(good, "soak.periods", "periods").c_str()), 0);
    EXPECT_EQ(check_figure(good, "soak.lost", "lost"), "0");
    const auto lossy = run(Fault::LostSoakWrite);
    EXPECT_GT(std::atoi(check_figure(lossy, "soak.lost", "lost").c_str()), 0);
    EXPECT_NE(board::soak_figure(lossy, 60, 1, true).find(" lost=unknown "), std::string::npos);
}

// The summary line scripts/reliability.sh reads: each figure only from a
// check that held, the rest as "0" or "unknown"; `held` is the whole run's
// (every check here and every host check), as main.cpp passes it.
struct FigureCase {
    const char *what;
    bool judged, writes_ok, lost_ok, held;
    const char *want;
};

class SoakFigure : public ::testing::TestWithParam<FigureCase> {};

TEST_P(SoakFigure, Line) {
    const FigureCase &c = GetParam();
    std::vector<Check> checks;
    if (c.judged)
        checks = {{"soak.writes", c.writes_ok, "", {{"writes", "2476"}}},
                  {"soak.periods", true, "", {{"periods", "2443"}}},
                  {"soak.lost", c.lost_ok, "", {{"lost", c.lost_ok ? "0" : "3"}}},
                  {"soak.pwm-cpu", true, "", {{"pwm_cpu_percent", "0.012"}}}};
    EXPECT_EQ(board::soak_figure(checks, 60, 7, c.held), c.want) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SoakFigure,
    ::testing::Values(
        FigureCase{"every check held", true, true, true, true,
                   "figure: name=soak ops=2476 held=yes seconds=60.0 seed=7 periods=2443 lost=0 "
                   "pwm_cpu_percent=0.012"},
        FigureCase{"a lost write", true, true, false, false,
                   "figure: name=soak ops=2476 held=no seconds=60.0 seed=7 periods=2443 "
                   "lost=unknown pwm_cpu_percent=0.012"},
        FigureCase{"the writers failed", true, false, true, false,
                   "figure: name=soak ops=0 held=no seconds=60.0 seed=7 periods=2443 lost=0 "
                   "pwm_cpu_percent=0.012"},
        FigureCase{"only a host check failed", true, true, true, false,
                   "figure: name=soak ops=2476 held=no seconds=60.0 seed=7 periods=2443 lost=0 "
                   "pwm_cpu_percent=0.012"},
        FigureCase{"nothing to judge", false, true, true, false,
                   "figure: name=soak ops=0 held=no seconds=60.0 seed=7 periods=0 lost=unknown "
                   "pwm_cpu_percent=unknown"}));

TEST(Judge, RefusedLoadMustLeaveTheBlockAlone) {
    // a trace in which the module did load fails the refused expectation
    EXPECT_TRUE(fails(run(Fault::None, false), "refused.untouched"));

    Board b(Fault::None);
    b.mark(MARK_START, BOARD_PROTOCOL);
    b.section(SECTION_REFUSED, true);
    b.mark(MARK_LOAD_BEGIN, MODULE_MAIN);
    b.mark(MARK_LOAD_END, 14);
    b.section(SECTION_REFUSED, false);
    b.mark(MARK_DONE);
    board::TraceStats stats;
    stats.markers = stats.clock_reads = 1;
    board::Config cfg;
    cfg.expect_load = false;
    EXPECT_EQ(failed(board::judge(b.events, stats, cfg)), std::vector<std::string>{});

    // any GPIO store: a line's function select, or another line's level
    for (const Event &e : {Event{Event::Kind::Write, 2'000'000, 0x04, 0x00200000, 0},
                           Event{Event::Kind::Write, 2'000'000, 0x1c, 1u << 4, 0}}) {
        auto touched = b.events;
        touched.insert(touched.end() - 3, e);
        EXPECT_TRUE(fails(board::judge(touched, stats, cfg), "refused.untouched")) << e.offset;
    }
}

// A Model B revision 1 has green on GPIO 21: its run holds when the judge
// is told so, and neither board passes for the other.
TEST(Judge, FollowsTheBoardsWiring) {
    board::TraceStats stats;
    stats.markers = stats.clock_reads = 1;
    board::Config cfg;
    cfg.soak = true;
    cfg.b_rev1 = true;
    const auto b_rev1 = scenario(Fault::None, BOARD_GREEN_GPIO_B_REV1);
    EXPECT_EQ(failed(board::judge(b_rev1, stats, cfg)), std::vector<std::string>{});
    EXPECT_TRUE(fails(board::judge(scenario(Fault::None), stats, cfg), "load.init-writes"));
    cfg.b_rev1 = false;
    EXPECT_TRUE(fails(board::judge(b_rev1, stats, cfg), "load.init-writes"));
}

TEST(Judge, MissingSectionsFailTheProtocol) {
    auto events = scenario(Fault::None);
    events.pop_back(); // no MARK_DONE: the guest died
    board::TraceStats stats;
    stats.markers = stats.clock_reads = 1;
    EXPECT_TRUE(fails(board::judge(events, stats, board::Config{}), "trace.protocol"));
}

TEST(Trace, StampsWritesWithTheLastCounterReadAndUnwraps) {
    std::istringstream in(
        "bcm2835_systmr_read timer read: offset 0x4 data 0xfffffff0\n"
        "memory_region_ops_write cpu 0 mr 0x1 addr 0x2020001c value 0x20000 size 4 name "
        "'bcm2835_gpio'\n"
        "memory_region_ops_write cpu 0 mr 0x2 addr 0x20201000 value 0x41 size 2 name 'pl011'\n"
        "bcm2835_systmr_read timer read: offset 0x8 data 0x0\n"
        "1234@1700000000.000001:bcm2835_systmr_read timer read: offset 0x4 data 0x10\n"
        "1234@1700000000.000002:memory_region_ops_write cpu 0 mr 0x1 addr 0x20200034 value "
        "0x7e090210 size 4 name 'bcm2835_gpio'\n");
    board::TraceStats stats;
    const auto ev = board::parse_trace(in, &stats);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, Event::Kind::Write);
    EXPECT_EQ(ev[0].offset, 0x1cu);
    EXPECT_EQ(ev[0].value, 0x20000u);
    EXPECT_EQ(ev[0].t_us, 0xfffffff0u);
    EXPECT_EQ(ev[1].kind, Event::Kind::Marker);
    EXPECT_EQ(BOARD_MARK_KIND(ev[1].value), static_cast<unsigned>(MARK_WRITE_END));
    EXPECT_EQ(ev[1].t_us, 0x100000010ull); // past the wrap, still increasing
    EXPECT_EQ(stats.clock_reads, 2u);
    EXPECT_EQ(stats.gpio_writes, 1u);
    EXPECT_EQ(stats.markers, 1u);
}

TEST(Console, FindsReportLinesAmongKernelOutput) {
    std::istringstream in("[    1.0] random kernel line\n"
                          "@check ok load.result: loaded\r\n"
                          "[    2.0] Tessivo: Interval@check FAIL dev.x: got \"1\": odd\n"
                          "[    3.0] x@figure load.result writes=12 cpu=0.5\r\n"
                          "@figure nobody.counted writes=13\n"
                          "@done 1 passed, 1 failed\n");
    const auto r = board::parse_console(in);
    ASSERT_EQ(r.checks.size(), 2u);
    EXPECT_EQ(r.checks[0].name, "load.result");
    EXPECT_TRUE(r.checks[0].ok);
    EXPECT_EQ(r.checks[0].detail, "loaded");
    EXPECT_EQ(r.checks[1].name, "dev.x");
    EXPECT_FALSE(r.checks[1].ok);
    EXPECT_EQ(r.checks[1].detail, "got \"1\": odd");
    EXPECT_EQ(r.checks[0].figures,
              (std::map<std::string, std::string>{{"writes", "12"}, {"cpu", "0.5"}}));
    EXPECT_TRUE(r.checks[1].figures.empty());
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.kernel_panic);
}

// A console log as a run leaves it, with one kernel report planted.
std::string console_with(const std::string &report) {
    return "@boot 6.12.122\n"
           "[    0.92] Division by zero in kernel.\n"
           "[    1.10] kmemleak: Kernel memory leak detector initialized (mem pool available: "
           "15888)\n"
           "@check ok load.result: finit_module(/tessivo.ko): loaded\n" +
           report +
           "\n"
           "@done 1 passed, 0 failed\n";
}

struct ReportCase {
    const char *what;
    const char *line;
    bool any_kernel; // a fault whatever the kernel, not only a checker's report
};

class KernelReports : public ::testing::TestWithParam<ReportCase> {};

// Planted in a log, each report fails the run on a kernel with its
// checkers; an oops, a BUG or list corruption on any kernel.
TEST_P(KernelReports, FailTheRun) {
    const ReportCase &c = GetParam();
    std::istringstream in(console_with(c.line));
    const auto r = board::parse_console(in);
    const Check checked = board::kernel_reports(r, true), plain = board::kernel_reports(r, false);
    EXPECT_FALSE(checked.ok) << c.what;
    EXPECT_NE(checked.detail.find(c.line), std::string::npos) << checked.detail;
    EXPECT_EQ(plain.ok, !c.any_kernel) << c.what << ": " << plain.detail;
    EXPECT_TRUE(r.done);
}

INSTANTIATE_TEST_SUITE_P(
    Planted, KernelReports,
    ::testing::Values(
        ReportCase{"oops", "[   22.89] Internal error: Oops: 5 [#1] ARM", true},
        ReportCase{"paging fault",
                   "[   22.89] Unable to handle kernel paging request at virtual address "
                   "bf002140 when read",
                   true},
        ReportCase{"BUG_ON", "[   22.89] kernel BUG at lib/list_debug.c:32!", true},
        ReportCase{"list corruption",
                   "[   22.89] list_add corruption. prev->next should be next (bf0020a4), but "
                   "was 00000000. (prev=c16a2b14).",
                   true},
        ReportCase{"KASAN", "[   40.12] BUG: KASAN: slab-use-after-free in led_write+0x1c/0x90",
                   true},
        ReportCase{"KFENCE", "[   40.12] BUG: KFENCE: out-of-bounds read in led_read+0x30/0x80",
                   true},
        ReportCase{"sleeping in atomic context",
                   "[   40.12] BUG: sleeping function called from invalid context at "
                   "kernel/locking/mutex.c:585",
                   true},
        ReportCase{"soft lockup", "[   62.00] watchdog: BUG: soft lockup - CPU#0 stuck for 22s!",
                   true},
        ReportCase{"UBSAN", "[   40.12] UBSAN: array-index-out-of-bounds in tessivo.c:217:9",
                   false},
        ReportCase{"WARN", "[   40.12] WARNING: CPU: 0 PID: 85 at kernel/time/timer.c:1700", false},
        ReportCase{"lockdep", "[   40.12] WARNING: possible circular locking dependency detected",
                   false},
        ReportCase{"debug objects",
                   "[   40.12] ODEBUG: free active (active state 0) object: bf002140 object "
                   "type: timer_list hint: led_perform_step+0x0/0x9c [tessivo]",
                   false},
        ReportCase{"hung task",
                   "[  160.00] INFO: task board-check:85 blocked for more than 30 seconds.", false},
        ReportCase{"RCU stall",
                   "[  160.00] rcu: INFO: rcu_sched detected stalls on CPUs/tasks:", false},
        ReportCase{"lockdep switched off",
                   "[    5.00] Disabling lock debugging due to kernel taint", false},
        ReportCase{"kmemleak's list", "unreferenced object 0xc1f2e400 (size 64):", false},
        ReportCase{"kmemleak gone", "[    9.00] kmemleak: Kernel memory leak detector disabled",
                   false}));

// Nothing reported, the quiet lines of a good boot, and a guest line
// quoting a report: all silent.
TEST(KernelReports, SilentWithoutReports) {
    std::istringstream in(
        console_with("@check ok race.calls: a detail that says BUG: and WARNING: itself"));
    const auto r = board::parse_console(in);
    EXPECT_TRUE(board::kernel_reports(r, true).ok) << board::kernel_reports(r, true).detail;
    EXPECT_TRUE(board::kernel_reports(r, false).ok);
}

} // namespace
