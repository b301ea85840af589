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

#include "../../bcm2835_gpio.h"

namespace board {
namespace {

constexpr std::uint32_t kFsel1 = 0x04, kFsel2 = 0x08, kSet0 = 0x1c, kClr0 = 0x28;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

struct Channel {
    const char *name;
    int gpio;
    std::uint32_t mask;
    std::uint32_t fsel;
    unsigned shift;
};

constexpr std::array<Channel, 3> kChannels = {{
    {"red", 17, 1u << 17, kFsel1, 21},
    {"green", 27, 1u << 27, kFsel2, 21},
    {"blue", 22, 1u << 22, kFsel2, 6},
}};
constexpr std::uint32_t kLineBits = (1u << 17) | (1u << 27) | (1u << 22);

using Code = std::array<int, 3>;

std::string code_text(const Code &c) {
    std::string s;
    for (int v : c)
        s += static_cast<char>('0' + v);
    return s;
}

Code code_of_arg(unsigned arg) {
    return {static_cast<int>((arg >> 8) & 0xf), static_cast<int>((arg >> 4) & 0xf),
            static_cast<int>(arg & 0xf)};
}

const char *section_name(int s) {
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
    case SECTION_REFUSED:
        return "refused";
    default:
        return "outside";
    }
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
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
    bool is_set() const { return offset == kSet0; }
    bool is_clear() const { return offset == kClr0; }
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

    // findings
    bool init_ok = false;
    std::string init_detail;
    bool first_ok = false;
    std::string first_detail;
    bool exit_ok = false;
    std::string exit_detail;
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

class Judge {
public:
    Judge(const std::vector<Event> &events, const TraceStats &stats, const Config &cfg)
        : ev_(events), stats_(stats), cfg_(cfg) {
        jiffy_us_ = 1e6 / cfg.hz;
        interval_ = (cfg.tick_ms * cfg.hz + 999) / 1000; // msecs_to_jiffies rounds up
        run_us_ = interval_ * jiffy_us_;
        period_us_ = cfg.steps * run_us_;
        tol_us_ = jiffy_us_ / 4;
    }

    std::vector<Check> run() {
        scan();
        build_sessions();
        for (std::size_t s = 0; s < sessions_.size(); ++s)
            judge_session(s);
        silence();
        report();
        return checks_;
    }

private:
    const std::vector<Event> &ev_;
    const TraceStats &stats_;
    Config cfg_;
    double jiffy_us_, run_us_, period_us_, tol_us_;
    int interval_;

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

    void fault(const LineWrite &w, std::string what) {
        faults_.push_back({w.t, w.section, w.line, std::move(what)});
    }

    void add(std::string name, bool ok, std::string detail) {
        checks_.push_back({std::move(name), ok, std::move(detail)});
    }

    // --- pass 1: markers, line writes, the requests at each write ---------------
    void scan() {
        Request req;
        int section = 0;
        bool loaded = false, started = false;
        for (std::size_t i = 0; i < ev_.size(); ++i) {
            const Event &e = ev_[i];
            last_t_ = e.t_us;
            // boot-time pin set-up by other drivers is not ours to judge
            if (!started && e.kind == Event::Kind::Marker && BOARD_MARK_KIND(e.value) == MARK_START)
                started = true;
            if (!started) {
                ++before_start_;
                continue;
            }
            if (e.kind == Event::Kind::Marker) {
                Marker m{i, e.t_us, BOARD_MARK_KIND(e.value), BOARD_MARK_ARG(e.value), section};
                switch (m.kind) {
                case MARK_SECTION_BEGIN:
                    section = static_cast<int>(m.arg);
                    sections_[section] = {i, kNone};
                    m.section = section;
                    break;
                case MARK_SECTION_END:
                    if (sections_.count(static_cast<int>(m.arg)))
                        sections_[static_cast<int>(m.arg)].second = i;
                    section = 0;
                    break;
                case MARK_LOAD_BEGIN:
                    if (m.arg == MODULE_MAIN && !loaded)
                        req = Request{true, {0, 0, 0}}; // a fresh module: all off
                    break;
                case MARK_LOAD_END:
                    if (!m.arg)
                        loaded = true;
                    break;
                case MARK_UNLOAD_END:
                    if (!m.arg)
                        loaded = false;
                    break;
                case MARK_WRITE_BEGIN:
                    req.known = false;
                    break;
                case MARK_WRITE_END:
                case MARK_STATE:
                    req = Request{true, code_of_arg(m.arg)};
                    break;
                }
                markers_.push_back(m);
                continue;
            }
            LineWrite w{i, e.t_us, e.offset, e.value, -1, req, section, e.line};
            if (w.fsel()) {
                writes_.push_back(w);
            } else if ((w.is_set() || w.is_clear()) && (e.value & kLineBits)) {
                for (int c = 0; c < 3; ++c)
                    if (e.value == kChannels[c].mask)
                        w.channel = c;
                if (w.channel < 0)
                    fault(w, fmt("one store to %s switches 0x%08x, not a single LED line",
                                 w.is_set() ? "GPSET0" : "GPCLR0", e.value));
                writes_.push_back(w);
            } else {
                ++foreign_; // other lines, other registers: not ours to judge
            }
        }
    }

    const Marker *next_marker(std::size_t from_ev, unsigned kind) const {
        for (const Marker &m : markers_)
            if (m.ev > from_ev && m.kind == kind)
                return &m;
        return nullptr;
    }

    // --- pass 2: which writes belong to which loaded module ---------------------
    void build_sessions() {
        Session *open = nullptr;
        for (const Marker &m : markers_) {
            if (m.kind == MARK_LOAD_BEGIN && m.arg == MODULE_MAIN && !open) {
                const Marker *end = next_marker(m.ev, MARK_LOAD_END);
                if (end && end->arg == 0) {
                    Session s;
                    s.load_begin = m.ev;
                    s.load_end = end->ev;
                    s.section = m.section;
                    sessions_.push_back(s);
                    open = &sessions_.back();
                }
            } else if (m.kind == MARK_UNLOAD_BEGIN && open) {
                const Marker *end = next_marker(m.ev, MARK_UNLOAD_END);
                if (end && end->arg == 0) {
                    open->unload_begin = m.ev;
                    open->unload_end = end->ev;
                    open = nullptr;
                }
            }
        }
        std::size_t s = 0;
        for (std::size_t i = 0; i < writes_.size(); ++i) {
            const LineWrite &w = writes_[i];
            while (s < sessions_.size() && sessions_[s].unload_end != kNone &&
                   w.ev > sessions_[s].unload_end)
                ++s;
            if (s < sessions_.size() && w.ev > sessions_[s].load_begin)
                sessions_[s].writes.push_back(i);
            else
                fault(w, fmt("%s write (0x%08x) while no module is loaded", reg_name(w.offset),
                             w.value));
        }
    }

    static const char *reg_name(std::uint32_t off) {
        switch (off) {
        case kFsel1:
            return "GPFSEL1";
        case kFsel2:
            return "GPFSEL2";
        case kSet0:
            return "GPSET0";
        case kClr0:
            return "GPCLR0";
        default:
            return "GPIO";
        }
    }

    std::uint64_t ev_time(std::size_t ev) const { return ev < ev_.size() ? ev_[ev].t_us : last_t_; }

    // --- pass 3: one loaded module, from its load to its unload ------------------
    void judge_session(std::size_t si) {
        Session &s = sessions_[si];
        const std::size_t faults_before = faults_.size();
        std::vector<std::size_t> ws = s.writes;

        // set-up: the stores before the load returned (the first timer run
        // is 'interval' jiffies after add_timer, long after that)
        std::vector<std::size_t> init;
        while (!ws.empty() && writes_[ws.front()].ev < s.load_end) {
            init.push_back(ws.front());
            ws.erase(ws.begin());
        }
        judge_init(s, init);

        // unload: the last stores before the unload returned switch the lines off
        std::vector<std::size_t> exit;
        if (s.unload_begin != kNone) {
            // the GPIO library may hand the lines back as inputs
            while (!ws.empty() && writes_[ws.back()].ev > s.unload_begin &&
                   writes_[ws.back()].fsel()) {
                exit.insert(exit.begin(), ws.back());
                ws.pop_back();
            }
            for (int n = 0; n < 3 && !ws.empty() && writes_[ws.back()].ev > s.unload_begin; ++n) {
                exit.insert(exit.begin(), ws.back());
                ws.pop_back();
            }
        }
        judge_exit(s, exit);

        // the timer runs: every store on the grid of `interval` jiffies
        const std::uint64_t t_stop = s.unload_begin != kNone ? ev_time(s.unload_begin) : last_t_;
        if (ws.empty()) {
            s.first_detail = "the timer never switched a line";
            s.faults += faults_.size() - faults_before;
            return;
        }
        const double t0 = static_cast<double>(writes_[ws.front()].t);
        const double after_init =
            init.empty() ? static_cast<double>(ev_time(s.load_begin)) : writes_[init.front()].t;
        const double after_load = static_cast<double>(ev_time(s.load_end));
        // The timer wheel never fires early and rounds a near expiry up to
        // the next tick: the first run comes 'interval' to 'interval' + 1
        // jiffies after add_timer, which lies between the set-up stores and
        // the load's return.
        const double lo = after_init + interval_ * jiffy_us_ - tol_us_;
        const double hi = after_load + (interval_ + 1) * jiffy_us_ + tol_us_;
        s.first_ok = t0 >= lo && t0 <= hi;
        s.first_detail =
            fmt("first run %.0f us = %.2f jiffies after the load returned (%d to %d "
                "jiffies after add_timer expected)",
                t0 - after_load, (t0 - after_load) / jiffy_us_, interval_, interval_ + 1);

        measure(ws);
        std::map<long, std::vector<std::size_t>> slots;
        for (std::size_t i : ws) {
            const LineWrite &w = writes_[i];
            const long k = std::lround((w.t - t0) / run_us_);
            const double dev = w.t - (t0 + k * run_us_);
            if (w.fsel()) {
                fault(w,
                      fmt("%s written (0x%08x) while the timer runs", reg_name(w.offset), w.value));
                continue;
            }
            deviation_.add(std::fabs(dev));
            if (std::fabs(dev) > tol_us_) {
                fault(w, fmt("store %.0f us off the %d-jiffy grid (run %ld)", dev, interval_, k));
                continue;
            }
            slots[k].push_back(i);
        }
        runs_ += slots.size();

        std::map<long, std::size_t> latch_of; // slot -> index into periods_
        const long last = static_cast<long>(std::floor((t_stop - t0) / run_us_)) + 1;
        for (long k = 0; k <= std::max(last, slots.empty() ? 0L : slots.rbegin()->first); ++k) {
            const double due = t0 + k * run_us_;
            const bool required = due + tol_us_ < t_stop;
            auto it = slots.find(k);
            if (k % cfg_.steps == 0) {
                if (it == slots.end()) {
                    if (required)
                        faults_.push_back({static_cast<std::uint64_t>(due), section_at(due, s), 0,
                                           fmt("no latch at run %ld (timer stopped or late)", k)});
                    continue;
                }
                latch(si, k, it->second, &latch_of);
            } else if (it != slots.end()) {
                mid(k, it->second, latch_of);
            }
        }
        // decode each period from its latch and the clears inside it
        for (auto &[k, p] : latch_of) {
            Period &per = periods_[p];
            bool seen = true;
            for (int step = 1; step < cfg_.steps; ++step) {
                const double due = t0 + (k + step) * run_us_;
                if (!(due + tol_us_ < t_stop) && !slots.count(k + step))
                    seen = false;
            }
            if (!seen || per.code[0] < 0)
                continue;
            per.decoded = true;
            if (per.req.known && per.req.code != per.code)
                faults_.push_back(
                    {per.t, per.section, ev_[per.first_ev].line,
                     fmt("latched %s while %s was requested", code_text(per.code).c_str(),
                         code_text(per.req.code).c_str())});
        }
        s.faults += faults_.size() - faults_before;
    }

    // Period and on-time straight from the stores, without the grid: from
    // one switch-on of a line to its next, and to its switch-off when the
    // line is at level 1, while the request stays the same.
    void measure(const std::vector<std::size_t> &ws) {
        auto same = [](const LineWrite *a, const LineWrite &b) {
            return a && a->req.known && b.req.known && a->req.code == b.req.code;
        };
        for (int c = 0; c < 3; ++c) {
            const LineWrite *last_on = nullptr, *lit = nullptr;
            for (std::size_t i : ws) {
                const LineWrite &w = writes_[i];
                if (w.channel != c)
                    continue;
                if (w.is_set()) {
                    if (same(last_on, w))
                        period_len_.add(static_cast<double>(w.t) - last_on->t);
                    last_on = lit = w.req.known && w.req.code[c] > 0 ? &w : nullptr;
                } else {
                    if (same(lit, w) && w.req.code[c] == 1)
                        half_on_.add(static_cast<double>(w.t) - lit->t);
                    lit = nullptr;
                }
            }
        }
    }

    int section_at(double t, const Session &s) const {
        int sec = s.section;
        for (const Marker &m : markers_) {
            if (m.t > t)
                break;
            if (m.kind == MARK_SECTION_BEGIN)
                sec = static_cast<int>(m.arg);
            else if (m.kind == MARK_SECTION_END)
                sec = 0;
        }
        return sec;
    }

    void judge_init(Session &s, const std::vector<std::size_t> &init) {
        std::array<bool, 3> cleared{}, output{};
        std::uint32_t f1 = 0, f2 = 0;
        bool have1 = false, have2 = false, set = false;
        for (std::size_t i : init) {
            const LineWrite &w = writes_[i];
            if (w.offset == kFsel1) {
                f1 = w.value;
                have1 = true;
            } else if (w.offset == kFsel2) {
                f2 = w.value;
                have2 = true;
            } else if (w.is_set()) {
                set = true;
            } else if (w.channel >= 0) {
                cleared[w.channel] = true;
            }
        }
        for (int c = 0; c < 3; ++c) {
            const Channel &ch = kChannels[c];
            const bool have = ch.fsel == kFsel1 ? have1 : have2;
            const std::uint32_t v = ch.fsel == kFsel1 ? f1 : f2;
            output[c] = have && ((v >> ch.shift) & 7) == 1;
        }
        s.init_ok = !set;
        std::string d;
        for (int c = 0; c < 3; ++c) {
            s.init_ok = s.init_ok && output[c] && cleared[c];
            d += fmt("%s%s(%d) %s, %s", c ? "; " : "", kChannels[c].name, kChannels[c].gpio,
                     output[c] ? "output" : "not made an output",
                     cleared[c] ? "cleared" : "not cleared");
        }
        if (set)
            d += "; a line was switched on while loading";
        s.init_detail = fmt("%zu stores: ", init.size()) + d;
    }

    void judge_exit(Session &s, const std::vector<std::size_t> &exit) {
        if (s.unload_begin == kNone) {
            s.exit_detail = "never unloaded";
            return;
        }
        std::vector<int> clears;
        std::string d;
        std::size_t fsel = 0;
        for (std::size_t i : exit) {
            const LineWrite &w = writes_[i];
            if (w.fsel()) {
                ++fsel;
                continue;
            }
            clears.push_back(w.is_clear() ? w.channel : -2);
            d += fmt("%s%s %s", d.empty() ? "" : ", ", w.is_clear() ? "clear" : "set",
                     w.channel >= 0 ? kChannels[w.channel].name : "?");
        }
        s.exit_ok = clears == std::vector<int>{0, 1, 2};
        s.exit_detail = d.empty() ? "no stores at unload" : d;
        if (fsel)
            s.exit_detail += fmt(", then %zu function select stores (lines handed back)", fsel);
    }

    void latch(std::size_t si, long k, const std::vector<std::size_t> &slot,
               std::map<long, std::size_t> *latch_of) {
        const LineWrite &first = writes_[slot.front()];
        Period p{si, first.ev, first.t, first.req, false, {}, {}, {}, first.section};
        bool ok = slot.size() == 3;
        for (std::size_t n = 0; ok && n < 3; ++n)
            ok = writes_[slot[n]].channel == static_cast<int>(n);
        if (!ok) {
            std::string d;
            for (std::size_t i : slot)
                d += fmt(" %s:%08x", reg_name(writes_[i].offset), writes_[i].value);
            fault(first, fmt("latch at run %ld is not one store each for red, green, blue:%s", k,
                             d.c_str()));
            p.code = {-1, -1, -1};
        } else {
            for (int c = 0; c < 3; ++c) {
                p.code[c] = writes_[slot[c]].is_set() ? cfg_.steps : 0;
                p.latch_t[c] = static_cast<double>(writes_[slot[c]].t);
            }
        }
        (*latch_of)[k] = periods_.size();
        periods_.push_back(p);
    }

    // Inside a period: only clears, only of lines the latch switched on.
    void mid(long k, const std::vector<std::size_t> &slot,
             const std::map<long, std::size_t> &latch_of) {
        const long base = k - k % cfg_.steps;
        auto it = latch_of.find(base);
        const LineWrite &first = writes_[slot.front()];
        if (it == latch_of.end()) {
            fault(first, fmt("stores at run %ld without a latch before them", k));
            return;
        }
        Period &p = periods_[it->second];
        int prev = -1;
        for (std::size_t i : slot) {
            const LineWrite &w = writes_[i];
            if (!w.is_clear() || w.channel < 0 || w.channel <= prev || p.code[0] < 0 ||
                p.code[w.channel] != cfg_.steps) {
                fault(w, fmt("run %ld: %s %s inside a period that latched %s", k,
                             w.is_set() ? "set" : "clear",
                             w.channel >= 0 ? kChannels[w.channel].name : "?",
                             p.code[0] < 0 ? "garbage" : code_text(p.code).c_str()));
                continue;
            }
            prev = w.channel;
            const int level = static_cast<int>(k - base);
            p.code[w.channel] = level;
            const double on = static_cast<double>(w.t) - p.latch_t[w.channel];
            p.on_us[w.channel] = on;
        }
    }

    // --- after an unload nothing may move until the next load ---------------------
    void silence() {
        for (Session &s : sessions_) {
            if (s.unload_end == kNone)
                continue;
            const std::uint64_t t_end = ev_time(s.unload_end);
            std::uint64_t next = last_t_;
            bool to_end = true;
            for (const LineWrite &w : writes_)
                if (w.ev > s.unload_end) {
                    next = w.t;
                    to_end = false;
                    break;
                }
            if (const Marker *m = next_marker(s.unload_end, MARK_LOAD_BEGIN))
                if (m->t <= next) {
                    next = m->t;
                    to_end = false;
                }
            s.silence_us = static_cast<double>(next) - t_end;
            s.silence_to_end = to_end;
        }
    }

    // --- the report -------------------------------------------------------------------
    std::vector<const Fault *> faults_in(int section) const {
        std::vector<const Fault *> out;
        for (const Fault &f : faults_)
            if (f.section == section)
                out.push_back(&f);
        return out;
    }

    std::string describe(const std::vector<const Fault *> &fs) const {
        std::string d = fmt("%zu faults", fs.size());
        for (std::size_t i = 0; i < fs.size() && i < 3; ++i)
            d += fmt("%s t=%llu us (trace line %zu): %s", i ? ";" : ":",
                     static_cast<unsigned long long>(fs[i]->t), fs[i]->line, fs[i]->what.c_str());
        return d;
    }

    const Session *session_unloaded_in(int section) const {
        for (const Session &s : sessions_)
            if (s.unload_begin != kNone) {
                for (const Marker &m : markers_)
                    if (m.ev == s.unload_begin && m.section == section)
                        return &s;
            }
        return nullptr;
    }

    void report() {
        add("trace.parsed", stats_.clock_reads > 0 && stats_.markers > 0,
            fmt("%zu lines: %zu GPIO stores, %zu markers, %zu timer reads; ignored: %zu stores "
                "before the check program started, %zu to other lines or registers",
                stats_.lines, stats_.gpio_writes, stats_.markers, stats_.clock_reads, before_start_,
                foreign_));

        const bool started = !markers_.empty() && markers_.front().kind == MARK_START &&
                             markers_.front().arg == BOARD_PROTOCOL;
        const bool done = !markers_.empty() && markers_.back().kind == MARK_DONE;
        std::vector<int> want =
            cfg_.expect_load ? std::vector<int>{SECTION_LOAD,    SECTION_DEVICE,     SECTION_SWEEP,
                                                SECTION_SIGNALS, SECTION_CONCURRENT, SECTION_TWIN,
                                                SECTION_UNLOAD,  SECTION_CYCLES}
                             : std::vector<int>{SECTION_REFUSED};
        std::string missing;
        for (int s : want)
            if (!sections_.count(s) || sections_.at(s).second == kNone)
                missing += fmt(" %s", section_name(s));
        add("trace.protocol", started && done && missing.empty(),
            fmt("start %s, done %s, sections%s", started ? "seen" : "missing",
                done ? "seen" : "missing",
                missing.empty() ? " all complete" : (" missing:" + missing).c_str()));

        if (!cfg_.expect_load) {
            report_refused();
            return;
        }
        if (sessions_.empty()) {
            add("load.session", false, "the module never loaded");
            return;
        }
        const Session &first = sessions_.front();
        add("load.init-writes", first.init_ok, first.init_detail);
        bool latch_ok = false;
        const std::string latched = first_latch(0, &latch_ok);
        add("load.first-latch", first.first_ok && latch_ok, first.first_detail + ", " + latched);

        add("pwm.grid", !deviation_.empty() && deviation_.max() <= tol_us_,
            fmt("%zu timer runs that switched lines; stores within %.0f us of the %d-jiffy grid "
                "(tolerance %.0f us)",
                runs_, deviation_.empty() ? 0.0 : deviation_.max(), interval_, tol_us_));
        bool period_ok = !period_len_.empty() &&
                         std::fabs(period_len_.min() - period_us_) <= tol_us_ &&
                         std::fabs(period_len_.max() - period_us_) <= tol_us_;
        add("pwm.period", period_ok,
            fmt("switch-on to switch-on of a lit line %s; want %.0f us = %d jiffies at HZ=%d (2 x "
                "%d)",
                period_len_.text().c_str(), period_us_, cfg_.steps * interval_, cfg_.hz,
                interval_));
        bool half_ok = !half_on_.empty() && std::fabs(half_on_.min() - run_us_) <= tol_us_ &&
                       std::fabs(half_on_.max() - run_us_) <= tol_us_;
        add("pwm.half-level", half_ok,
            fmt("level-1 lines lit %s = duty %.1f%%; want %.0f us, one tick of %d jiffies",
                half_on_.text().c_str(),
                half_on_.empty() ? 0.0 : 100 * half_on_.mean() / period_us_, run_us_, interval_));
        report_sweep();
        report_takeover();

        // the load and device sections are over within a period or so
        for (int s : {SECTION_LOAD, SECTION_DEVICE, SECTION_SWEEP, SECTION_SIGNALS,
                      SECTION_CONCURRENT, SECTION_TWIN, SECTION_UNLOAD, SECTION_CYCLES}) {
            auto fs = faults_in(s);
            std::size_t n = 0;
            for (const Period &p : periods_)
                n += p.section == s && p.decoded;
            add(std::string(section_name(s)) + ".waveform",
                fs.empty() && (n > 0 || s == SECTION_LOAD || s == SECTION_DEVICE),
                fmt("%zu periods judged; ", n) + describe(fs));
        }
        auto outside = faults_in(0);
        if (!outside.empty())
            add("outside.waveform", false, describe(outside));

        report_twin();
        report_unload();
        report_cycles();
    }

    // The first run latches at once: what was requested then (all off
    // unless a write came before it).
    std::string first_latch(std::size_t si, bool *ok) const {
        for (const Period &p : periods_)
            if (p.session == si) {
                *ok = p.decoded && (!p.req.known || p.req.code == p.code);
                return p.decoded ? "latched " + code_text(p.code) : "latch not decoded";
            }
        *ok = false;
        return "no latch";
    }

    void report_refused() {
        std::size_t after_start = writes_.size();
        std::string d = fmt("%zu stores to lines 17, 27, 22 and their function selects; %zu "
                            "sessions",
                            after_start, sessions_.size());
        add("refused.untouched", writes_.empty() && sessions_.empty(), d);
    }

    void report_sweep() {
        if (!sections_.count(SECTION_SWEEP))
            return;
        auto [b, e] = sections_.at(SECTION_SWEEP);
        std::map<std::string, bool> seen;
        for (std::size_t mi = 0; mi < markers_.size(); ++mi) {
            const Marker &m = markers_[mi];
            if (m.ev < b || m.ev > e || m.kind != MARK_WRITE_END)
                continue;
            std::size_t until = e;
            for (std::size_t j = mi + 1; j < markers_.size(); ++j)
                if (markers_[j].kind == MARK_WRITE_BEGIN) {
                    until = markers_[j].ev;
                    break;
                }
            const Code want = code_of_arg(m.arg);
            std::size_t good = 0, bad = 0;
            std::array<Stats, 3> on;
            for (const Period &p : periods_) {
                if (p.first_ev <= m.ev || p.first_ev >= until || !p.decoded)
                    continue;
                if (p.code == want) {
                    ++good;
                    for (int c = 0; c < 3; ++c)
                        if (want[c] == 1)
                            on[c].add(p.on_us[c]);
                } else {
                    ++bad;
                }
            }
            std::string d = fmt("%zu periods", good);
            if (bad)
                d += fmt(", %zu other", bad);
            for (int c = 0; c < 3; ++c) {
                if (want[c] == 0)
                    d += fmt("; %s cleared at each latch", kChannels[c].name);
                else if (want[c] == cfg_.steps)
                    d += fmt("; %s set at each latch, never cleared", kChannels[c].name);
                else
                    d += fmt("; %s lit %.0f us of %.0f (%.0f%%)", kChannels[c].name,
                             on[c].empty() ? 0.0 : on[c].mean(), period_us_,
                             on[c].empty() ? 0.0 : 100 * on[c].mean() / period_us_);
            }
            const std::string name = code_text(want);
            seen[name] = true;
            add("pwm.colour." + name, good >= 3 && !bad, d);
        }
        std::size_t n = seen.size();
        if (n != 27)
            add("pwm.colours", false, fmt("%zu of 27 colours seen in the sweep", n));
    }

    void report_takeover() {
        Stats all, sweep;
        std::size_t late = 0;
        for (const Marker &m : markers_) {
            if (m.kind != MARK_WRITE_END)
                continue;
            const Code want = code_of_arg(m.arg);
            for (const Period &p : periods_) {
                if (p.first_ev <= m.ev)
                    continue;
                if (!p.req.known || p.req.code != want)
                    break; // another write came first
                const double lat = static_cast<double>(p.t) - static_cast<double>(m.t);
                all.add(lat);
                if (m.section == SECTION_SWEEP)
                    sweep.add(lat);
                if (lat > period_us_ + tol_us_ || (p.decoded && p.code != want))
                    ++late;
                break;
            }
        }
        add("pwm.takeover", !sweep.empty() && !late,
            fmt("write to next latch: sweep %s; all %zu writes max %.0f us; %zu not taken over at "
                "the next latch within one period (%.0f us)",
                sweep.text().c_str(), all.v.size(), all.empty() ? 0.0 : all.max(), late,
                period_us_));
    }

    void report_twin() {
        if (!sections_.count(SECTION_TWIN))
            return;
        auto [b, e] = sections_.at(SECTION_TWIN);
        const Marker *lb = nullptr, *le = nullptr;
        for (const Marker &m : markers_)
            if (m.ev > b && m.ev < e && m.kind == MARK_LOAD_BEGIN && m.arg == MODULE_TWIN) {
                lb = &m;
                le = next_marker(m.ev, MARK_LOAD_END);
                break;
            }
        if (!lb || !le) {
            add("twin.untouched", false, "no second load in the trace");
            return;
        }
        std::size_t around = 0, bad = 0, stores = 0;
        for (const Period &p : periods_)
            if (p.decoded && p.t + period_us_ >= lb->t && p.t <= le->t + period_us_) {
                ++around;
                bad += p.code != Code{2, 1, 2};
            }
        for (const LineWrite &w : writes_)
            stores += w.ev > lb->ev && w.ev < le->ev && w.fsel();
        auto fs = faults_in(SECTION_TWIN);
        add("twin.untouched", around >= 2 && !bad && !stores && fs.empty(),
            fmt("the refused copy took %.0f us and wrote %zu function selects; the first kept "
                "latching 212 (%zu periods around it, %zu different), %zu faults",
                static_cast<double>(le->t - lb->t), stores, around, bad, fs.size()));
    }

    void report_unload() {
        const Session *s = session_unloaded_in(SECTION_UNLOAD);
        if (!s) {
            add("unload.session", false, "no unload in the unload section");
            return;
        }
        add("unload.exit-writes", s->exit_ok,
            s->exit_detail + " after the last timer run (want clear red, green, blue)");
        const double want = 4 * period_us_;
        add("unload.timer-stopped", s->silence_us >= want,
            fmt("no line stores for %.0f us after the unload returned%s (want at least %.0f)",
                s->silence_us, s->silence_to_end ? ", to the end of the trace" : "", want));
    }

    void report_cycles() {
        std::size_t n = 0, good = 0;
        std::string first;
        for (std::size_t i = 0; i < sessions_.size(); ++i) {
            const Session &s = sessions_[i];
            if (s.section != SECTION_CYCLES)
                continue;
            ++n;
            std::string why;
            if (!s.init_ok)
                why = "load: " + s.init_detail;
            else if (!s.first_ok)
                why = s.first_detail;
            else if (!s.exit_ok)
                why = "unload: " + s.exit_detail;
            else if (s.silence_us < 0)
                why = "not unloaded";
            else if (s.faults)
                why = fmt("%zu waveform faults", s.faults);
            if (why.empty())
                ++good;
            else if (first.empty())
                first = fmt("cycle %zu: ", n) + why;
        }
        add("cycles.trace", n > 0 && good == n,
            fmt("%zu of %zu load/unload cycles set the lines up dark, ran %d to %d jiffies after "
                "add_timer on the grid, switched red, green, blue off at unload and then stayed "
                "silent",
                good, n, interval_, interval_ + 1) +
                (first.empty() ? "" : "; first failure " + first));
    }
};

} // namespace

std::vector<Check> judge(const std::vector<Event> &events, const TraceStats &stats,
                         const Config &cfg) {
    return Judge(events, stats, cfg).run();
}

} // namespace board
