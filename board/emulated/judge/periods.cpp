// The timer runs of one session, a step apart while the engine runs, and
// the PWM periods they make: each latch and the clears inside it, decoded
// into a colour; and the periods the LED shows while the engine rests.
#include "analysis.h"

namespace board::detail {

// --- pass 3: one loaded module, from its load to its unload ------------------
void Analysis::judge_session(std::size_t si) {
    Session &s = sessions_[si];
    const std::size_t faults_before = faults_.size();
    std::vector<std::size_t> ws = s.writes;

    // set-up: the stores before the load returned (the engine rests until
    // a write)
    std::vector<std::size_t> init;
    while (!ws.empty() && writes_[ws.front()].ev < s.load_end) {
        init.push_back(ws.front());
        ws.erase(ws.begin());
    }
    // The race's loads last a few runs under heavy load, its requests
    // unmarked, and the fault walks' loads hardly one: what they show is
    // each set-up, each unload and the silence after them, not the timer's
    // rhythm; nor does any load on a kernel too slow to keep its pace.
    const bool timed = cfg_.timing && s.section != SECTION_RACE && s.section != SECTION_FAULTS;
    judge_init(s, init, timed);

    // unload: the last stores before the unload returned switch the lines off
    std::vector<std::size_t> exit;
    if (s.unload_begin != kNone) {
        // the GPIO library may hand the lines back as inputs
        while (!ws.empty() && writes_[ws.back()].ev > s.unload_begin && writes_[ws.back()].fsel()) {
            exit.insert(exit.begin(), ws.back());
            ws.pop_back();
        }
        for (int n = 0; n < 3 && !ws.empty() && writes_[ws.back()].ev > s.unload_begin; ++n) {
            exit.insert(exit.begin(), ws.back());
            ws.pop_back();
        }
    }
    judge_exit(s, exit);
    if (!timed) {
        s.faults += faults_.size() - faults_before;
        return;
    }

    // the timer runs: stores close together, a step (10 ms) apart while the
    // engine runs; after a latch with every line off or full it may rest
    const std::uint64_t t_stop = s.unload_begin != kNone ? ev_time(s.unload_begin) : last_t_;
    std::vector<std::vector<std::size_t>> runs;
    for (std::size_t i : ws) {
        const LineWrite &w = writes_[i];
        if (w.fsel()) {
            fault(w, fmt("%s written (0x%08x) while the timer runs", reg_name(w.offset), w.value));
            continue;
        }
        if (runs.empty() || w.t - writes_[runs.back().back()].t > kRunUs)
            runs.emplace_back();
        runs.back().push_back(i);
    }
    // resting from the load: nothing switches before the first write (or
    // a trigger, set before the load or after)
    const Marker *first_write = nullptr;
    for (const Marker &m : markers_) {
        const bool cause =
            m.kind == MARK_WRITE_BEGIN || m.kind == MARK_SOAK_WRITE || m.kind == MARK_TRIGGERS;
        if (cause && m.kind == MARK_TRIGGERS && m.ev < s.load_begin && m.section == s.section)
            first_write = &m;
        if (cause && m.ev > s.load_end) {
            if (!first_write)
                first_write = &m;
            break;
        }
    }
    if (runs.empty()) {
        s.first.ok = true;
        s.first.detail = "the engine rested from the load to the unload";
        s.faults += faults_.size() - faults_before;
        return;
    }
    const LineWrite &w0 = writes_[runs.front().front()];
    s.first.ok = first_write && w0.ev > first_write->ev && w0.ev > s.load_end;
    s.first.detail =
        first_write ? fmt("first run %.0f us after the first write or trigger, %.0f us after the "
                          "load returned (none before: the engine rests)",
                          static_cast<double>(w0.t) - first_write->t,
                          static_cast<double>(w0.t) - ev_time(s.load_end))
                    : "a run with no write after the load";

    measure(ws);
    runs_ += runs.size();
    std::size_t open = kNone; // the period the last latch began
    bool after_mid = false;   // the run before was a period's second step
    double streak_t0 = 0;     // the first run of the steps since the last rest
    long streak_k = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::vector<std::size_t> &run = runs[r];
        const LineWrite &first = writes_[run.front()];
        const double t = static_cast<double>(first.t);
        const double gap = r ? t - writes_[runs[r - 1].front()].t : -1;
        const double next =
            r + 1 < runs.size() ? writes_[runs[r + 1].front()].t - t : t_stop - t + 2 * run_us_;
        const bool on_step = r && std::fabs(gap - run_us_) <= tol_us_;
        const bool stepped_on = std::fabs(next - run_us_) <= tol_us_;
        // A step after another, a period's second step (which always is
        // one) or the latch after such a step: on the grid of the streak of
        // steps it continues, re-armed from the previous expiry.  Else a
        // wake after a rest begins a streak.
        if (on_step || (r && gap < 2 * run_us_ && (!latch_shape(run) || after_mid))) {
            ++streak_k;
            deviation_.add(std::fabs(t - (streak_t0 + streak_k * run_us_)));
        } else {
            streak_t0 = t;
            streak_k = 0;
        }
        if (r && gap < run_us_ - tol_us_)
            fault(first, fmt("a run %.0f us after the one before: within a step", gap));
        // Three clears of the lines a latch a step before set, with a run a
        // step after: the second step of a period at half, not a latch of
        // 000 (which rests, and a write may wake a step after it), unless
        // the requests may have changed since that latch: then either.
        bool is_latch = latch_shape(run), either = false;
        if (is_latch && open != kNone && on_step && stepped_on) {
            const Period &p = periods_[open];
            bool clears_lit = true;
            for (std::size_t i : run)
                clears_lit = clears_lit && writes_[i].is_clear() && p.code[writes_[i].channel] > 0;
            either = clears_lit && requests_moved(p.first_ev, first.ev, first.req);
            is_latch = !clears_lit || either;
        }
        if (!is_latch) {
            if (open == kNone || !on_step || periods_[open].steps != 1) {
                fault(first, "stores that are no latch, not a step after one");
                continue;
            }
            mid(open, run);
            after_mid = true;
            if (!stepped_on && t + run_us_ + tol_us_ < t_stop)
                faults_.push_back({first.t + static_cast<std::uint64_t>(run_us_),
                                   section_at(t + run_us_, s), first.line,
                                   "no latch a step after a period's second step (timer stopped "
                                   "or late)"});
            continue;
        }
        if (open != kNone && on_step && periods_[open].steps == 1)
            periods_[open].cut = true; // a new colour at the period's second step
        after_mid = false;
        if (either)
            periods_[open].cut = true;
        open = latch(si, run);
        periods_[open].either = either;
        // no run a step later: the engine rests with every line off or full,
        // or the unload stopped it first
        if (!stepped_on)
            rest(si, open, std::min<double>(t + next, static_cast<double>(t_stop)),
                 t + run_us_ + tol_us_ < t_stop);
    }
    // decode each period from its latch and the clears inside it
    for (std::size_t p = 0; p < periods_.size(); ++p) {
        Period &per = periods_[p];
        if (per.session != si || per.code[0] < 0 || per.either || (per.cut && per.steps == 1))
            continue;
        per.decoded = true;
        if (per.req.known && !per.req.matches(per.code))
            faults_.push_back({per.t, per.section, ev_[per.first_ev].line,
                               fmt("latched %s while %s was requested", code_text(per.code).c_str(),
                                   code_text(per.req.code).c_str())});
    }
    s.faults += faults_.size() - faults_before;
}

bool Analysis::requests_moved(std::size_t from_ev, std::size_t to_ev, const Request &req) const {
    if (req.trig)
        return true;
    for (const Marker &m : markers_)
        if (m.ev > from_ev && m.ev < to_ev &&
            (m.kind == MARK_WRITE_BEGIN || m.kind == MARK_WRITE_END || m.kind == MARK_SOAK_WRITE ||
             m.kind == MARK_SOAK_DONE || m.kind == MARK_TRIGGERS))
            return true;
    return false;
}

bool Analysis::latch_shape(const std::vector<std::size_t> &run) const {
    bool ok = run.size() == 3;
    for (std::size_t n = 0; ok && n < 3; ++n)
        ok = writes_[run[n]].channel == static_cast<int>(n);
    return ok;
}

// Period and on-time straight from the stores, without the grid: from
// one switch-on of a line to its next, and to its switch-off when the
// line is at level 1, while the request stays the same.
void Analysis::measure(const std::vector<std::size_t> &ws) {
    // A trigger on any line restarts the period at each of its changes,
    // which stretches the others' pulses: only periods with none count.
    auto same = [](const LineWrite *a, const LineWrite &b) {
        return a && a->req.known && b.req.known && a->req.code == b.req.code && !a->req.trig &&
               !b.req.trig;
    };
    for (int c = 0; c < 3; ++c) {
        const LineWrite *last_on = nullptr, *lit = nullptr;
        bool high = false; // a set of a line high already is no switch-on
        for (std::size_t i : ws) {
            const LineWrite &w = writes_[i];
            if (w.channel != c)
                continue;
            const bool was = high;
            high = w.is_set();
            if (w.req.driven(c))
                continue;
            if (was && high) {
                last_on = lit = nullptr; // lit through a latch: no cycle to measure
                continue;
            }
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

std::size_t Analysis::latch(std::size_t si, const std::vector<std::size_t> &run) {
    const LineWrite &first = writes_[run.front()];
    Period p{si, first.ev, first.t, first.req, false, {}, {}, {}, first.section};
    if (!latch_shape(run)) {
        std::string d;
        for (std::size_t i : run)
            d += fmt(" %s:%08x", reg_name(writes_[i].offset), writes_[i].value);
        fault(first, fmt("latch is not one store each for red, green, blue:%s", d.c_str()));
        p.code = {-1, -1, -1};
    } else {
        for (int c = 0; c < 3; ++c) {
            p.code[c] = writes_[run[c]].is_set() ? cfg_.steps : 0;
            p.latch_t[c] = static_cast<double>(writes_[run[c]].t);
        }
    }
    periods_.push_back(p);
    return periods_.size() - 1;
}

// Inside a period: only clears, only of lines the latch switched on.
void Analysis::mid(std::size_t pi, const std::vector<std::size_t> &run) {
    Period &p = periods_[pi];
    int prev = -1;
    for (std::size_t i : run) {
        const LineWrite &w = writes_[i];
        if (!w.is_clear() || w.channel < 0 || w.channel <= prev || p.code[0] < 0 ||
            p.code[w.channel] != cfg_.steps) {
            fault(w, fmt("%s %s inside a period that latched %s", w.is_set() ? "set" : "clear",
                         w.channel >= 0 ? channels_[w.channel].name : "?",
                         p.code[0] < 0 ? "garbage" : code_text(p.code).c_str()));
            continue;
        }
        prev = w.channel;
        p.code[w.channel] = p.steps;
        p.on_us[w.channel] = static_cast<double>(w.t) - p.latch_t[w.channel];
    }
    p.steps++;
}

// A latch with no step after it: the engine rests, every line off or full
// as it latched them, and the LED shows that colour until the next run.
// The whole periods it shows meanwhile are counted as periods of it.
void Analysis::rest(std::size_t si, std::size_t pi, double until, bool step_due) {
    Period &p = periods_[pi];
    if (!step_due) {
        p.cut = true; // stopped before its second step: lit or dark only
        return;
    }
    p.rested = true;
    if (p.code[0] < 0)
        return;
    if (p.req.known)
        for (int c = 0; c < 3; ++c)
            if (!p.req.driven(c) && p.req.code[c] == 1)
                faults_.push_back({p.t, p.section, ev_[p.first_ev].line,
                                   fmt("rested after a latch while %s was requested: a line at "
                                       "half stopped",
                                       code_text(p.req.code).c_str())});
    const Period shown = p;
    std::size_t ev = shown.first_ev;
    for (double t = shown.t + period_us_; t + period_us_ <= until; t += period_us_) {
        while (ev + 1 < ev_.size() && static_cast<double>(ev_[ev + 1].t_us) <= t)
            ++ev;
        Period v = shown;
        v.t = static_cast<std::uint64_t>(t);
        v.first_ev = ev;
        v.section = section_at(t, sessions_[si]);
        v.resting = true;
        periods_.push_back(v);
    }
}

} // namespace board::detail
