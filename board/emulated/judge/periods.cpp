// The timer runs of one session on their grid, and the PWM periods they
// make: each latch and the clears inside it, decoded into a colour.
#include "analysis.h"

namespace board::detail {

// --- pass 3: one loaded module, from its load to its unload ------------------
void Analysis::judge_session(std::size_t si) {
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

    // the timer runs: every store on the grid of `interval` jiffies
    const std::uint64_t t_stop = s.unload_begin != kNone ? ev_time(s.unload_begin) : last_t_;
    if (ws.empty()) {
        s.first.detail = "the timer never switched a line";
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
    s.first.ok = t0 >= lo && t0 <= hi;
    s.first.detail = fmt("first run %.0f us = %.2f jiffies after the load returned (%d to %d "
                         "jiffies after add_timer expected)",
                         t0 - after_load, (t0 - after_load) / jiffy_us_, interval_, interval_ + 1);

    measure(ws);
    std::map<long, std::vector<std::size_t>> slots;
    for (std::size_t i : ws) {
        const LineWrite &w = writes_[i];
        const long k = std::lround((w.t - t0) / run_us_);
        const double dev = w.t - (t0 + k * run_us_);
        if (w.fsel()) {
            fault(w, fmt("%s written (0x%08x) while the timer runs", reg_name(w.offset), w.value));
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
        if (per.req.known && !per.req.matches(per.code))
            faults_.push_back({per.t, per.section, ev_[per.first_ev].line,
                               fmt("latched %s while %s was requested", code_text(per.code).c_str(),
                                   code_text(per.req.code).c_str())});
    }
    s.faults += faults_.size() - faults_before;
}

// Period and on-time straight from the stores, without the grid: from
// one switch-on of a line to its next, and to its switch-off when the
// line is at level 1, while the request stays the same.
void Analysis::measure(const std::vector<std::size_t> &ws) {
    auto same = [](const LineWrite *a, const LineWrite &b) {
        return a && a->req.known && b.req.known && a->req.code == b.req.code &&
               a->req.trig == b.req.trig;
    };
    for (int c = 0; c < 3; ++c) {
        const LineWrite *last_on = nullptr, *lit = nullptr;
        for (std::size_t i : ws) {
            const LineWrite &w = writes_[i];
            if (w.channel != c || w.req.driven(c))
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

void Analysis::latch(std::size_t si, long k, const std::vector<std::size_t> &slot,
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
        fault(first,
              fmt("latch at run %ld is not one store each for red, green, blue:%s", k, d.c_str()));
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
void Analysis::mid(long k, const std::vector<std::size_t> &slot,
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
                         w.channel >= 0 ? channels_[w.channel].name : "?",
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

} // namespace board::detail
