// The engine benchmark's figures: the counts the guest printed on its
// console, what its GPIO write trace shows the lines doing at the guest's
// markers, and the Markdown table of them, a column a run.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bcm2835_gpio.h"
#include "bench_markers.h"
#include "bench_report.h"
#include "trace.h"

namespace bench {
namespace {

std::string fmt(const char *f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "key=value" of a console line, or -1
double value_of(const std::string &line, const std::string &key) {
    const auto at = line.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + key.size() + 2);
}

// ---- the trace ----------------------------------------------------------------------

struct Edge {
    std::uint64_t t;
    bool high;
};

// Each LED line's edges, from the set and clear stores; every line starts low.
std::array<std::vector<Edge>, 3> edges_of(const std::vector<board::Event> &events) {
    std::array<std::vector<Edge>, 3> edges;
    std::array<bool, 3> high{};
    for (const auto &ev : events) {
        if (ev.kind != board::Event::Kind::Write ||
            (ev.offset != BCM2835_GPSET0 && ev.offset != BCM2835_GPCLR0))
            continue;
        const bool set = ev.offset == BCM2835_GPSET0;
        for (int c = 0; c < 3; ++c) {
            if (!(ev.value & BCM2835_GPIO_BIT(board_channels[c].gpio)) || high[c] == set)
                continue;
            high[c] = set;
            edges[c].push_back({ev.t_us, set});
        }
    }
    return edges;
}

struct Mark {
    std::uint64_t t;
    unsigned kind, arg;
};

std::vector<Mark> marks_of(const std::vector<board::Event> &events) {
    std::vector<Mark> marks;
    for (const auto &ev : events)
        if (ev.kind == board::Event::Kind::Marker)
            marks.push_back({ev.t_us, BOARD_MARK_KIND(ev.value), BOARD_MARK_ARG(ev.value)});
    return marks;
}

Code code_of(unsigned arg) {
    const unsigned c = BENCH_WRITE_CODE(arg);
    return {static_cast<int>(c >> 8 & 0xf), static_cast<int>(c >> 4 & 0xf),
            static_cast<int>(c & 0xf)};
}

// Periods from one rising edge of a line to its next, inside [from, to),
// every line's; a step run late makes two periods off on each line it moves.
void flood_periods(const std::array<std::vector<Edge>, 3> &edges, std::uint64_t from,
                   std::uint64_t to, Flood &f) {
    std::vector<double> periods;
    for (const auto &line : edges) {
        std::uint64_t last = 0;
        for (const auto &e : line) {
            if (e.t < from || e.t >= to || !e.high)
                continue;
            if (last)
                periods.push_back(static_cast<double>(e.t - last));
            last = e.t;
        }
    }
    f.seconds_us = static_cast<double>(to - from);
    f.periods = periods.size();
    if (periods.empty())
        return;
    f.median_us = median(periods);
    for (double p : periods) {
        const double off = p > f.median_us ? p - f.median_us : f.median_us - p;
        f.worst_us = std::max(f.worst_us, off);
        f.off += off > kOffUs;
    }
}

// From a write's marker to the first rising edge of every line that was
// dark and is to light, before the next write; -1 when one stays dark.
double light_delay(const std::array<std::vector<Edge>, 3> &edges, const Code &from, const Code &to,
                   std::uint64_t t, std::uint64_t end) {
    double worst = 0;
    for (int c = 0; c < 3; ++c) {
        if (from[c] != 0 || to[c] == 0)
            continue;
        auto e = std::find_if(edges[c].begin(), edges[c].end(),
                              [t](const Edge &x) { return x.t >= t && x.high; });
        if (e == edges[c].end() || e->t >= end)
            return -1;
        worst = std::max(worst, static_cast<double>(e->t - t));
    }
    return worst;
}

// Pulses (high or low) shorter than a glitch that begin in [t, end); the
// longest of them in *longest_us.
int glitches(const std::array<std::vector<Edge>, 3> &edges, std::uint64_t t, std::uint64_t end,
             double *longest_us) {
    int n = 0;
    for (const auto &line : edges) {
        for (std::size_t i = 0; i + 1 < line.size(); ++i) {
            const auto width = static_cast<double>(line[i + 1].t - line[i].t);
            if (line[i].t >= t && line[i + 1].t < end && width < kGlitchUs) {
                ++n;
                *longest_us = std::max(*longest_us, width);
            }
        }
    }
    return n;
}

} // namespace

void read_console(std::istream &in, Run &run) {
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("@boot ", 0) == 0)
            run.kernel = line.substr(6);
        if (line.rfind("@bench ", 0) != 0)
            continue;
        std::istringstream words(line.substr(7));
        std::string what, code, state;
        words >> what >> code >> state;
        const bool on = state == "on";
        auto add = [on](Pairs &p, double v) { (on ? p.on : p.off).push_back(v); };
        if (what == "done") {
            run.done = true;
        } else if (what == "error") {
            run.errors.push_back(line.substr(13));
        } else if (what == "expiries") {
            auto &c = run.counts[code];
            const double s = value_of(line, "seconds");
            add(c.softirqs,
                (value_of(line, "timer_softirq") + value_of(line, "hrtimer_softirq")) / s);
            add(c.irqs, value_of(line, "irqs") / s);
        } else if (what == "expiry-events") {
            auto &c = run.counts[code];
            const double s = value_of(line, "seconds");
            add(c.events, value_of(line, "events") / s);
            add(c.engine, value_of(line, "engine") / s);
        } else if (what == "busy") {
            add(run.busy[code], value_of(line, "ns"));
        } else if (what == "idle") {
            // a kernel with a periodic tick keeps no idle time
            const double idle = value_of(line, "idle_ns");
            if (idle > 0)
                add(run.idle[code], 1 - idle / value_of(line, "wall_ns"));
        }
    }
}

double Pairs::median_added() const {
    std::vector<double> d;
    for (std::size_t i = 0; i < on.size() && i < off.size(); ++i)
        d.push_back(on[i] - off[i]);
    return median(d);
}

double Pairs::median_ratio() const {
    std::vector<double> d;
    for (std::size_t i = 0; i < on.size() && i < off.size(); ++i)
        d.push_back(on[i] / off[i] - 1);
    return median(d);
}

double Pairs::median_on() const {
    return median(on);
}

void read_trace(const std::vector<board::Event> &events, Run &run) {
    const auto edges = edges_of(events);
    const auto marks = marks_of(events);
    Code shown{};
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const Mark &m = marks[i];
        const std::uint64_t end = i + 1 < marks.size() ? marks[i + 1].t : ~0ull;
        if (m.kind == MARK_BENCH_FLOOD_BEGIN && m.arg < run.floods.size()) {
            flood_periods(edges, m.t, end, run.floods[m.arg]);
            run.floods[m.arg].ran = true;
        }
        if (m.kind != MARK_BENCH_WRITE)
            continue;
        const Code to = code_of(m.arg);
        if (BENCH_WRITE_PURPOSE(m.arg) == BENCH_LATENCY) {
            const double us = light_delay(edges, shown, to, m.t, end);
            auto &l = run.latency[{shown, to}];
            if (us < 0)
                ++l.missed;
            else
                l.us.push_back(us);
        } else if (BENCH_WRITE_PURPOSE(m.arg) == BENCH_GLITCH) {
            const int n = glitches(edges, m.t, end, &run.glitch_longest_us);
            ++run.glitch_changes;
            run.glitch_pulses += n;
            run.changes_with_glitch += n > 0;
        }
        shown = to;
    }
}

void read_run(const std::string &console, const std::string &trace, Run &run) {
    std::ifstream c(console);
    read_console(c, run);
    std::ifstream t(trace);
    board::TraceStats stats;
    read_trace(board::parse_trace(t, &stats), run);
}

std::vector<Row> rows(const std::vector<Run> &runs) {
    std::vector<Row> out;
    auto row = [&](std::string what, auto cell) {
        Row r{std::move(what), {}};
        for (const auto &run : runs)
            r.cells.push_back(cell(run));
        out.push_back(std::move(r));
    };
    row("kernel", [](const Run &r) { return r.kernel.empty() ? std::string("?") : r.kernel; });
    for (const char *code : {"000", "222", "111", "210"}) {
        const std::string c = code;
        row("engine's timer expiries/s at " + c, [c](const Run &r) {
            auto at = r.counts.find(c);
            return at == r.counts.end() || at->second.engine.empty()
                       ? std::string("n/a")
                       : fmt("%.1f", at->second.engine.median_on());
        });
        row("all timer expiries/s at " + c + " added to off (softirqs, IRQs)", [c](const Run &r) {
            auto at = r.counts.find(c);
            if (at == r.counts.end() || at->second.events.empty() || at->second.irqs.empty())
                return std::string("n/a");
            const Counts &n = at->second;
            return fmt("%+.1f", n.events.median_added()) +
                   fmt(" (%+.1f", n.softirqs.median_added()) +
                   fmt(", %+.1f)", n.irqs.median_added());
        });
    }
    for (const char *code : {"000", "222", "111", "210"}) {
        const std::string c = code;
        row("CPU share at " + c + ", busy / idle CPU", [c](const Run &r) {
            auto b = r.busy.find(c);
            auto i = r.idle.find(c);
            const bool busy = b != r.busy.end() && !b->second.empty();
            const bool idle = i != r.idle.end() && !i->second.empty();
            return (busy ? fmt("%.3f %%", 100 * b->second.median_ratio()) : "n/a") + " / " +
                   (idle ? fmt("%.3f %%", 100 * i->second.median_added()) : "n/a");
        });
    }
    const char *loads[] = {"UDP flood", "UDP flood at SCHED_RR"};
    for (std::size_t l = 0; l < 2; ++l) {
        row(std::string("periods off by >50 us in 2 s at 111, ") + loads[l], [l](const Run &r) {
            const Flood &f = r.floods[l];
            if (!f.ran || !f.periods)
                return std::string("n/a");
            return fmt("%.1f", f.off * 2e6 / f.seconds_us) + " (" + std::to_string(f.off) + " of " +
                   std::to_string(f.periods) + fmt(" in %.0f s", f.seconds_us / 1e6) +
                   fmt(", period %.3f ms", f.median_us / 1000) +
                   fmt(", worst %+.0f us)", f.worst_us);
        });
    }
    for (const auto &change : std::vector<std::pair<std::string, std::string>>{
             {"000", "222"}, {"000", "111"}, {"100", "011"}, {"011", "100"}}) {
        const Code from = code_from_text(change.first), to = code_from_text(change.second);
        row("write to light " + change.first + "->" + change.second + ", median (max)",
            [from, to](const Run &r) {
                auto at = r.latency.find({from, to});
                if (at == r.latency.end() || at->second.us.empty())
                    return std::string("n/a");
                const auto &us = at->second.us;
                std::string s = fmt("%.2f ms", median(us) / 1000) +
                                fmt(" (%.2f)", *std::max_element(us.begin(), us.end()) / 1000);
                if (at->second.missed)
                    s += ", " + std::to_string(at->second.missed) + " stayed dark";
                return s;
            });
    }
    row("changes 020->010 with a pulse <50 us", [](const Run &r) {
        if (!r.glitch_changes)
            return std::string("n/a");
        return std::to_string(r.changes_with_glitch) + " of " + std::to_string(r.glitch_changes) +
               " (" + std::to_string(r.glitch_pulses) + " pulses" +
               (r.glitch_pulses ? fmt(", up to %.0f us)", r.glitch_longest_us) : ")");
    });
    return out;
}

Code code_from_text(const std::string &s) {
    return {s[0] - '0', s[1] - '0', s[2] - '0'};
}

std::string table(const std::vector<std::string> &names, const std::vector<Row> &rs) {
    std::string out = "| |";
    for (const auto &n : names)
        out += " " + n + " |";
    out += "\n|---|";
    for (std::size_t i = 0; i < names.size(); ++i)
        out += "---|";
    out += "\n";
    for (const auto &r : rs) {
        out += "| " + r.what + " |";
        for (const auto &c : r.cells)
            out += " " + c + " |";
        out += "\n";
    }
    return out;
}

} // namespace bench
