// The judge's working state: the trace taken apart into markers, stores to
// the LED lines, module sessions and PWM periods, and the checks made of them.
// sessions.cpp finds the loads and unloads, periods.cpp the timer runs and
// the periods they make, checks.cpp turns the findings into Checks.
#pragma once

#include "judge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <map>
#include <numeric>
#include <sstream>

#include "bcm2835_gpio.h"
#include "markers.h"

namespace board::detail {

constexpr std::uint32_t kFsel1 = BCM2835_GPFSEL(BOARD_RED_GPIO),
                        kFsel2 = BCM2835_GPFSEL(BOARD_GREEN_GPIO);
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// the stores of one timer run lie this close together; runs a step apart
constexpr double kRunUs = 2000;
// How far a run may be off its step, at any HZ: the hrtimer's interrupt
// comes late while the guest's kernel runs with interrupts off (its
// serial console's writes among them), never early.
constexpr double kStepTolUs = 2500;

using Code = std::array<int, 3>;

inline std::string code_text(const Code &c) {
    std::string s;
    for (int v : c)
        s += static_cast<char>('0' + v);
    return s;
}

inline Code code_of_arg(unsigned arg) {
    return {static_cast<int>((arg >> 8) & 0xf), static_cast<int>((arg >> 4) & 0xf),
            static_cast<int>(arg & 0xf)};
}

inline const char *section_name(int s) {
    switch (s) {
    case SECTION_LOAD:
        return "load";
    case SECTION_DEVICE:
        return "device";
    case SECTION_SWEEP:
        return "sweep";
    case SECTION_SIGNALS:
        return "signals";
    case SECTION_CONCURRENT:
        return "concurrent";
    case SECTION_TWIN:
        return "twin";
    case SECTION_UNLOAD:
        return "unload";
    case SECTION_CYCLES:
        return "cycles";
    case SECTION_SOAK:
        return "soak";
    case SECTION_REFUSED:
        return "refused";
    case SECTION_LEDS:
        return "leds";
    case SECTION_LEDS_BOOT:
        return "leds-boot";
    case SECTION_RACE:
        return "race";
    case SECTION_FAULTS:
        return "faults";
    default:
        return "outside";
    }
}

inline std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char *f, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

struct Request {
    bool known = false;
    Code code{};
    unsigned trig = 0; // BOARD_CHANNEL_BIT of the channels a trigger drives

    bool driven(int c) const { return (trig & BOARD_CHANNEL_BIT(c)) != 0; }
    // what a latch shows agrees on every channel no trigger drives
    bool matches(const Code &shown) const {
        for (int c = 0; c < 3; ++c)
            if (!driven(c) && shown[c] != code[c])
                return false;
        return true;
    }
};

struct Marker {
    std::size_t ev;
    std::uint64_t t;
    unsigned kind;
    unsigned arg;
    int section;
};

// A store that touches one of the LED lines: set, clear or function select.
struct LineWrite {
    std::size_t ev;
    std::uint64_t t;
    std::uint32_t offset;
    std::uint32_t value;
    int channel = -1; // set/clear of exactly one LED line, else -1
    Request req;      // the requests as the guest last told them
    int section;
    std::size_t line;

    bool fsel() const { return offset == kFsel1 || offset == kFsel2; }
    bool is_set() const { return offset == BCM2835_GPSET0; }
    bool is_clear() const { return offset == BCM2835_GPCLR0; }
};

struct Fault {
    std::uint64_t t;
    int section;
    std::size_t line;
    std::string what;
};

struct Session {
    std::size_t load_begin = 0, load_end = 0;
    std::size_t unload_begin = kNone, unload_end = kNone;
    int section = 0;
    std::vector<std::size_t> writes; // into Judge::writes_

    // findings: the set-up stores, the first timer run, the stores at unload
    Check init, first, exit;
    std::size_t faults = 0;
    double silence_us = -1; // after unload, until the next write or load
    bool silence_to_end = false;
};

struct Period {
    std::size_t session;
    std::size_t first_ev;
    std::uint64_t t;
    Request req;
    bool decoded = false;
    Code code{};
    std::array<double, 3> on_us{};   // lines cleared inside: set to clear
    std::array<double, 3> latch_t{}; // each line's store at the latch
    int section;
    int steps = 1;        // runs seen of it, the latch the first
    bool cut = false;     // a new colour latched at its second step
    bool rested = false;  // the engine rested after its latch
    bool resting = false; // no latch: a period the resting LED showed
    bool either = false;  // three clears that may be a latch of 000 or a step

    // latched whole: each line lit or dark known, if not its level
    bool latched() const { return code[0] >= 0 && !either && (decoded || cut); }
};

struct Stats {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    bool empty() const { return v.empty(); }
    double min() const { return *std::min_element(v.begin(), v.end()); }
    double max() const { return *std::max_element(v.begin(), v.end()); }
    double mean() const { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }
    std::string text(const char *unit = "us") const {
        if (v.empty())
            return "none";
        return fmt("mean %.1f, min %.0f, max %.0f %s over %zu", mean(), min(), max(), unit,
                   v.size());
    }
};

class Analysis {
public:
    Analysis(const std::vector<Event> &events, const TraceStats &stats, const Config &cfg);

    std::vector<Check> run();

private:
    const std::vector<Event> &ev_;
    const TraceStats &stats_;
    Config cfg_;
    std::array<board_channel, 3> channels_; // the board's wiring, by cfg_
    std::uint32_t line_bits_;               // their bits in GPSET0 and GPCLR0
    double jiffy_us_, run_us_, period_us_, tol_us_;

    std::vector<Marker> markers_;
    std::vector<LineWrite> writes_;
    std::vector<Fault> faults_;
    std::vector<Session> sessions_;
    std::vector<Period> periods_;
    std::map<int, std::pair<std::size_t, std::size_t>> sections_; // ev range
    Stats period_len_, half_on_, deviation_, takeover_;
    std::size_t runs_ = 0, foreign_ = 0, before_start_ = 0;
    std::uint64_t last_t_ = 0;
    std::vector<Check> checks_;

    void fault(const LineWrite &w, std::string what);

    Check &add(std::string name, bool ok, std::string detail);

    // --- pass 1: markers, line writes, the requests at each write ---------------
    void scan();

    const Marker *next_marker(std::size_t from_ev, unsigned kind) const;

    // --- pass 2: which writes belong to which loaded module ---------------------
    void build_sessions();

    static const char *reg_name(std::uint32_t off);

    std::uint64_t ev_time(std::size_t ev) const { return ev < ev_.size() ? ev_[ev].t_us : last_t_; }

    // --- pass 3: one loaded module, from its load to its unload ------------------
    void judge_session(std::size_t si);

    // Period and on-time straight from the stores, without the grid: from
    // one switch-on of a line to its next, and to its switch-off when the
    // line is at level 1, while the request stays the same.
    void measure(const std::vector<std::size_t> &ws);

    int section_at(double t, const Session &s) const;

    // timed: the first timer run comes after the load returned, so no
    // line is switched on before
    void judge_init(Session &s, const std::vector<std::size_t> &init, bool timed);

    void judge_exit(Session &s, const std::vector<std::size_t> &exit);

    // one store each for red, green, blue, in that order
    bool latch_shape(const std::vector<std::size_t> &run) const;
    // a write or a trigger between the two events may have changed them
    bool requests_moved(std::size_t from_ev, std::size_t to_ev, const Request &req) const;
    // a period begun by the run: its index in periods_
    std::size_t latch(std::size_t si, const std::vector<std::size_t> &run);

    // Inside a period: only clears, only of lines the latch switched on.
    void mid(std::size_t pi, const std::vector<std::size_t> &run);

    // the engine resting after period pi's latch until the time given;
    // step_due: a step would have come before it
    void rest(std::size_t si, std::size_t pi, double until, bool step_due);

    // --- after an unload nothing may move until the next load ---------------------
    void silence();

    // --- the report -------------------------------------------------------------------
    std::vector<const Fault *> faults_in(int section) const;

    std::string describe(const std::vector<const Fault *> &fs) const;

    const Session *session_unloaded_in(int section) const;

    void report();

    // The first run latches the first write's colour.
    std::string first_latch(std::size_t si, bool *ok) const;

    void report_refused();

    // Without the timer's pace: only what the stores show whatever it is.
    void report_untimed();

    void report_sweep();

    void report_takeover();

    // The engine cuts period pi short for a new colour only when no
    // request changed in the period before it, or it began from rest.
    bool may_cut(std::size_t pi) const;

    // A write asleep in a user fault has applied nothing yet: every period
    // until the fault is served shows the colour from before it.
    void report_held();

    void report_twin();

    // the unload of `section`: its last stores, then silence
    void report_unload(int section, const std::string &prefix);

    void report_cycles(int section, const char *name, bool timed = true);

    void report_soak();

    // --- the LED class devices (leds.cpp) ---------------------------------------------
    void report_leds();

    // the decoded periods that begin between two events: how many, and how
    // many of them show want
    std::pair<std::size_t, std::size_t> shown(std::size_t from_ev, std::size_t to_ev,
                                              const Code &want) const;

    // The heartbeat trigger's rhythm on channel ch between two events, the
    // other channels as req says.
    void report_heartbeat(const std::string &name, std::size_t from_ev, std::size_t to_ev, int ch,
                          const Request &req);
};

} // namespace board::detail
