// The soak: writes of random bytes at random positions from several
// processes, with loads and unloads between them. Every write is known by
// the markers around it, so each period's levels can be judged against the
// writes that may have been the last one on each line at its latch.
#include "analysis.h"

#include <cstdlib>

#include "figure.h"

namespace board::detail {
namespace {

struct SoakWrite {
    std::size_t begin, end; // marker events around the call
    std::size_t session;
    std::array<int, 3> level; // -1: not touched
    bool full;

    bool covers(int c) const { return level[c] >= 0; }
    bool touches() const { return covers(0) || covers(1) || covers(2); }
};

} // namespace

void Analysis::report_soak() {
    if (!sections_.count(SECTION_SOAK) || sections_.at(SECTION_SOAK).second == kNone) {
        add("soak.periods", false, "no complete soak section in the trace");
        return;
    }
    const auto [sb, se] = sections_.at(SECTION_SOAK);
    auto session_of = [&](std::size_t ev) {
        for (std::size_t i = 0; i < sessions_.size(); ++i)
            if (ev > sessions_[i].load_end && ev < sessions_[i].unload_begin)
                return i;
        return kNone;
    };

    // the writes, paired by writer: each has at most one call in flight
    std::vector<SoakWrite> writes;
    std::array<std::size_t, 4> open;
    open.fill(kNone);
    std::size_t unpaired = 0, short_writes = 0;
    for (const Marker &m : markers_) {
        if (m.ev < sb || m.ev > se)
            continue;
        if (m.kind == MARK_SOAK_WRITE) {
            unpaired += open[m.arg & 3] != kNone;
            open[m.arg & 3] = m.ev;
        } else if (m.kind == MARK_SOAK_DONE) {
            const unsigned id = BOARD_SOAK_WRITER(m.arg), effect = BOARD_SOAK_EFFECT(m.arg);
            if (open[id] == kNone) {
                ++unpaired;
                continue;
            }
            SoakWrite w{open[id], m.ev, session_of(open[id]), {}, BOARD_SOAK_FULL(m.arg)};
            for (int c = 0; c < 3; ++c)
                w.level[c] = static_cast<int>((effect >> (2 * c)) & 3u) - 1;
            open[id] = kNone;
            short_writes += !w.full;
            unpaired += w.session == kNone || session_of(m.ev) != w.session;
            writes.push_back(w);
        }
    }

    // each session's writes, so that a long soak stays quick to judge
    std::map<std::size_t, std::vector<const SoakWrite *>> in_session;
    for (const SoakWrite &w : writes)
        in_session[w.session].push_back(&w);

    // A write w may be the one a latch at event L shows on line c when it
    // began before L and no write on c ran wholly between w's return and L:
    // the latest start among the writes on c done before L bounds them.
    auto allowed = [&](const Period &p, int c) {
        std::size_t latest_done_begin = 0;
        bool any_done = false;
        const auto &ws = in_session[p.session];
        for (const SoakWrite *w : ws)
            if (w->covers(c) && w->end < p.first_ev &&
                (!any_done || w->begin > latest_done_begin)) {
                latest_done_begin = w->begin;
                any_done = true;
            }
        std::array<bool, 3> ok{};
        if (!any_done)
            ok[0] = true; // a fresh module requests all off
        for (const SoakWrite *w : ws)
            if (w->covers(c) && w->begin < p.first_ev && (!any_done || w->end > latest_done_begin))
                ok[w->level[c]] = true;
        return ok;
    };

    std::size_t judged = 0, bad = 0;
    std::string first_bad;
    std::vector<const Period *> soak_periods;
    for (const Period &p : periods_) {
        // a known request (a fresh load, the closing "111") is judged
        // against it with every other section's periods
        if (!p.decoded || p.first_ev < sb || p.first_ev > se || p.session == kNone || p.req.known)
            continue;
        soak_periods.push_back(&p);
        ++judged;
        for (int c = 0; c < 3; ++c) {
            if (allowed(p, c)[p.code[c]])
                continue;
            if (!bad++)
                first_bad = fmt("; first at t=%llu us: %s, %s at %d, which no write left",
                                static_cast<unsigned long long>(p.t), code_text(p.code).c_str(),
                                channels_[c].name, p.code[c]);
            break;
        }
    }
    add("soak.periods", judged > 0 && !bad && !unpaired,
        fmt("%zu writes, %zu periods judged, %zu showing a level no write could have left, "
            "%zu markers out of pairs",
            writes.size(), judged, bad, unpaired) +
            first_bad)
        .figures["periods"] = std::to_string(judged);

    // Take-over and loss: a write that no other write on its lines could
    // have followed or overtaken, up to a latch, must show at the first
    // latch after it returned, and a write that never shows while it is the
    // last one is lost.
    std::size_t alone = 0, late = 0, lost = 0, full = 0;
    std::string first_late;
    for (const SoakWrite &w : writes) {
        if (!w.touches() || w.session == kNone)
            continue;
        full += w.full;
        bool seen_last = false, shown = false, first_latch = true;
        // the periods are in trace order: start at the first after the call
        auto from =
            std::lower_bound(soak_periods.begin(), soak_periods.end(), w.end,
                             [](const Period *p, std::size_t ev) { return p->first_ev < ev; });
        for (auto it = from; it != soak_periods.end(); ++it) {
            const Period *p = *it;
            if (p->session != w.session)
                break;
            bool last = true;
            for (const SoakWrite *o : in_session[w.session]) {
                if (o == &w || o->begin > p->first_ev || o->end < w.begin)
                    continue;
                for (int c = 0; c < 3; ++c)
                    if (w.covers(c) && o->covers(c))
                        last = false;
            }
            if (!last)
                break;
            bool shows = true;
            for (int c = 0; c < 3; ++c)
                if (w.covers(c) && p->code[c] != w.level[c])
                    shows = false;
            seen_last = true;
            if (first_latch) {
                ++alone;
                if (!shows && !late++)
                    first_late =
                        fmt("; first at t=%llu us: latched %s",
                            static_cast<unsigned long long>(p->t), code_text(p->code).c_str());
            }
            first_latch = false;
            if (shows) {
                shown = true;
                break;
            }
        }
        lost += w.full && seen_last && !shown;
    }
    add("soak.takeover", alone > 0 && !late,
        fmt("%zu writes alone on their lines at the next latch, %zu not shown there", alone, late) +
            first_late);
    add("soak.lost", full > 0 && !lost && !short_writes,
        fmt("%zu of %zu writes that returned their full count never showed while they were "
            "the last one; %zu returned less",
            lost, full, short_writes))
        .figures["lost"] = std::to_string(lost);
}

} // namespace board::detail

namespace board {

std::string figure_of(const std::vector<Check> &checks, const std::string &key,
                      const std::string &otherwise) {
    for (const Check &c : checks) {
        const auto it = c.figures.find(key);
        if (it != c.figures.end())
            return c.ok ? it->second : otherwise;
    }
    return otherwise;
}

std::string soak_figure(const std::vector<Check> &checks, int seconds, unsigned seed, bool held) {
    auto figure = [&](const char *key, const char *otherwise) {
        return figure_of(checks, key, otherwise);
    };
    return tessivo_figure::line("soak", std::atoll(figure("writes", "0").c_str()), held, seconds,
                                {{"seed", std::to_string(seed)},
                                 {"periods", figure("periods", "0")},
                                 {"lost", figure("lost", "unknown")},
                                 {"pwm_cpu_percent", figure("pwm_cpu_percent", "unknown")}});
}

} // namespace board
