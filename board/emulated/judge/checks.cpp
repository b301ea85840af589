// The findings of the sessions and periods, as the named checks reported.
#include "analysis.h"

namespace board::detail {

// Turns the findings of the earlier passes, held in markers_, sections_, sessions_, periods_,
// writes_ and faults_, into named results in checks_. report() drives it and needs those passes
// finished, since the methods here read the findings and change none of them. It judges the trace
// itself first, then splits on expect_load: a refused run gets one more check, while a normal run
// needs a session before its timing, colours, waveforms, twin load, unload and cycles are judged.
// Order is compared by event index, durations by the microsecond times.
Check &Analysis::add(std::string name, bool ok, std::string detail) {
    checks_.push_back({std::move(name), ok, std::move(detail), {}});
    // The reference points into checks_, so a later add() may move the storage and leave it
    // dangling.
    return checks_.back();
}

// --- the report -------------------------------------------------------------------
std::vector<const Fault *> Analysis::faults_in(int section) const {
    // The pointers lead into faults_ and hold only as long as that vector does not change.
    std::vector<const Fault *> out;
    for (const Fault &f : faults_)
        if (f.section == section)
            out.push_back(&f);
    return out;
}

// Gives the full count but spells out the first three faults at most. The first follows a colon
// and the others a semicolon, so five faults read "5 faults: ...; ...; ...". Each piece goes
// through fmt, which cuts it at 1023 characters.
std::string Analysis::describe(const std::vector<const Fault *> &fs) const {
    std::string d = fmt("%zu faults", fs.size());
    for (std::size_t i = 0; i < fs.size() && i < 3; ++i)
        d += fmt("%s t=%llu us (trace line %zu): %s", i ? ";" : ":",
                 static_cast<unsigned long long>(fs[i]->t), fs[i]->line, fs[i]->what.c_str());
    return d;
}

// Goes by the section of the marker at which the unload began, not by the session's own section
// field. Sessions without an unload are passed over, and the result is null when none fits.
const Session *Analysis::session_unloaded_in(int section) const {
    for (const Session &s : sessions_)
        if (s.unload_begin != kNone) {
            for (const Marker &m : markers_)
                if (m.ev == s.unload_begin && m.section == section)
                    return &s;
        }
    return nullptr;
}

void Analysis::report() {
    add("trace.parsed", stats_.clock_reads > 0 && stats_.markers > 0,
        fmt("%zu lines: %zu GPIO stores, %zu markers, %zu timer reads; ignored: %zu stores "
            "before the check program started, %zu to other lines or registers",
            stats_.lines, stats_.gpio_writes, stats_.markers, stats_.clock_reads, before_start_,
            foreign_));

    const bool started = !markers_.empty() && markers_.front().kind == MARK_START &&
                         markers_.front().arg == BOARD_PROTOCOL;
    const bool done = !markers_.empty() && markers_.back().kind == MARK_DONE;
    std::vector<int> want =
        cfg_.expect_load
            ? std::vector<int>{SECTION_LOAD,       SECTION_DEVICE,   SECTION_SWEEP, SECTION_SIGNALS,
                               SECTION_CONCURRENT, SECTION_LEDS,     SECTION_TWIN,  SECTION_UNLOAD,
                               SECTION_CYCLES,     SECTION_LEDS_BOOT}
            : std::vector<int>{SECTION_REFUSED};
    if (cfg_.expect_load && cfg_.race)
        want.push_back(SECTION_RACE);
    if (cfg_.expect_load && cfg_.checkers)
        want.push_back(SECTION_FAULTS);
    if (cfg_.expect_load && cfg_.soak)
        want.push_back(SECTION_SOAK);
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
    if (!cfg_.timing) {
        report_untimed();
        return;
    }
    const Session &first = sessions_.front();
    add("load.init-writes", first.init.ok, first.init.detail);
    bool latch_ok = false;
    const std::string latched = first_latch(0, &latch_ok);
    add("load.first-latch", first.first.ok && latch_ok, first.first.detail + ", " + latched);

    add("pwm.grid", !deviation_.empty() && deviation_.max() <= tol_us_,
        fmt("%zu timer runs that switched lines; those a step after another within %.0f us "
            "of %.0f us (tolerance %.0f us)",
            runs_, deviation_.empty() ? 0.0 : deviation_.max(), run_us_, tol_us_));
    bool period_ok = !period_len_.empty() && std::fabs(period_len_.min() - period_us_) <= tol_us_ &&
                     std::fabs(period_len_.max() - period_us_) <= tol_us_;
    add("pwm.period", period_ok,
        fmt("switch-on to switch-on of a lit line %s; want %.0f us (2 steps) at HZ=%d as at any",
            period_len_.text().c_str(), period_us_, cfg_.hz));
    bool half_ok = !half_on_.empty() && std::fabs(half_on_.min() - run_us_) <= tol_us_ &&
                   std::fabs(half_on_.max() - run_us_) <= tol_us_;
    add("pwm.half-level", half_ok,
        fmt("level-1 lines lit %s = duty %.1f%%; want %.0f us, one step", half_on_.text().c_str(),
            half_on_.empty() ? 0.0 : 100 * half_on_.mean() / period_us_, run_us_));
    report_sweep();
    report_takeover();
    report_held();

    // the load and device sections are over within a period or so
    std::vector<int> judged = {SECTION_LOAD,       SECTION_DEVICE,   SECTION_SWEEP, SECTION_SIGNALS,
                               SECTION_CONCURRENT, SECTION_LEDS,     SECTION_TWIN,  SECTION_UNLOAD,
                               SECTION_CYCLES,     SECTION_LEDS_BOOT};
    if (cfg_.race)
        judged.push_back(SECTION_RACE);
    if (cfg_.checkers)
        judged.push_back(SECTION_FAULTS);
    if (cfg_.soak)
        judged.push_back(SECTION_SOAK);
    for (int s : judged) {
        auto fs = faults_in(s);
        std::size_t n = 0;
        for (const Period &p : periods_)
            n += p.section == s && p.latched();
        add(std::string(section_name(s)) + ".waveform",
            fs.empty() && (n > 0 || s == SECTION_LOAD || s == SECTION_DEVICE || s == SECTION_RACE ||
                           s == SECTION_FAULTS),
            fmt("%zu periods judged; ", n) + describe(fs));
    }
    auto outside = faults_in(0);
    if (!outside.empty())
        add("outside.waveform", false, describe(outside));

    report_twin();
    report_unload(SECTION_UNLOAD, "unload");
    report_cycles(SECTION_CYCLES, "cycles.trace");
    report_leds();
    report_unload(SECTION_LEDS_BOOT, "leds-boot");
    if (cfg_.race)
        report_cycles(SECTION_RACE, "race.sessions", false);
    if (cfg_.soak) {
        report_cycles(SECTION_SOAK, "soak.sessions");
        report_soak();
    }
}

// Without the timer's pace (a kernel slowed by its checkers), what the
// stores show whatever it is: each load's set-up, each unload's last stores
// and the silence after, nothing stored while no module is loaded, the
// refused copy touching nothing.
void Analysis::report_untimed() {
    add("load.init-writes", sessions_.front().init.ok, sessions_.front().init.detail);
    std::vector<const Fault *> all;
    for (const Fault &f : faults_)
        all.push_back(&f);
    add("trace.stores", all.empty(),
        "every store of a loaded module, one line each; timing not judged: " + describe(all));
    report_twin();
    report_unload(SECTION_UNLOAD, "unload");
    report_cycles(SECTION_CYCLES, "cycles.trace", false);
    report_unload(SECTION_LEDS_BOOT, "leds-boot");
    if (cfg_.race)
        report_cycles(SECTION_RACE, "race.sessions", false);
    if (cfg_.checkers)
        report_cycles(SECTION_FAULTS, "faults.sessions", false);
    if (cfg_.soak)
        report_cycles(SECTION_SOAK, "soak.sessions", false);
}

// The first run latches the first write's colour: lit where it asks for
// light (its levels too, unless the next colour came at its second step).
std::string Analysis::first_latch(std::size_t si, bool *ok) const {
    for (const Period &p : periods_)
        if (p.session == si) {
            bool agrees = p.latched();
            for (int c = 0; c < 3 && agrees && p.req.known; ++c)
                agrees =
                    p.decoded ? p.code[c] == p.req.code[c] : (p.code[c] > 0) == (p.req.code[c] > 0);
            *ok = agrees;
            return p.latched() ? "latched " + code_text(p.code) + (p.decoded ? "" : " (cut)")
                               : "latch not decoded";
        }
    *ok = false;
    return "no latch";
}

// Refused, the module wrote no GPIO register at all: not the lines, and not
// another's.
void Analysis::report_refused() {
    std::string d = fmt("%zu stores to lines %u, %u, %u and their function selects, %zu to "
                        "other lines or registers; %zu sessions",
                        writes_.size(), channels_[0].gpio, channels_[1].gpio, channels_[2].gpio,
                        foreign_, sessions_.size());
    // A session counts against the refusal even if it wrote nothing.
    add("refused.untouched", writes_.empty() && foreign_ == 0 && sessions_.empty(), d);
}

void Analysis::report_sweep() {
    // The missing section has already failed trace.protocol.
    if (!sections_.count(SECTION_SWEEP))
        return;
    // An unfinished section ends at kNone, the largest index, so the range then runs to the end of
    // the trace.
    auto [b, e] = sections_.at(SECTION_SWEEP);
    std::map<std::string, bool> seen;
    for (std::size_t mi = 0; mi < markers_.size(); ++mi) {
        const Marker &m = markers_[mi];
        if (m.ev < b || m.ev > e || m.kind != MARK_WRITE_END)
            continue;
        // A colour lasts from the end of its write to the beginning of the next write, or to the
        // end of the section for the last one. Periods that begin while a write is under way may
        // show either colour and are left out.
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
                // Only level 1 has an on-time to measure: level 0 is dark from the latch on, and
                // the full level is not cleared within the period.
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
                d += fmt("; %s cleared at each latch", channels_[c].name);
            else if (want[c] == cfg_.steps)
                d += fmt("; %s set at each latch, never cleared", channels_[c].name);
            else
                d += fmt("; %s lit %.0f us of %.0f (%.0f%%)", channels_[c].name,
                         on[c].empty() ? 0.0 : on[c].mean(), period_us_,
                         on[c].empty() ? 0.0 : 100 * on[c].mean() / period_us_);
        }
        const std::string name = code_text(want);
        seen[name] = true;
        // The guest holds each colour for at least five periods, so three good ones leave room for
        // some that were not decoded. A single decoded period of another colour fails the check.
        add("pwm.colour." + name, good >= 3 && !bad, d);
    }
    // Three lines with three levels each make 27 colours. The map counts a repeated colour once,
    // and the check appears only when the count is off.
    std::size_t n = seen.size();
    if (n != 27)
        add("pwm.colours", false, fmt("%zu of 27 colours seen in the sweep", n));
}

bool Analysis::may_cut(std::size_t pi) const {
    const Period &p = periods_[pi];
    if (pi == 0 || p.resting)
        return true;
    const Period &prev = periods_[pi - 1];
    if (prev.session != p.session || prev.resting || prev.rested)
        return true;
    // the change that cut the period before, or one latched at the start
    return !prev.cut && !(prev.decoded && p.decoded && prev.code != p.code);
}

// Each write's colour shows within a step: a running engine latches it at
// its next step, a resting one at once (or a step after its last run).  In
// a period that followed a change (a trigger's, often) the engine does not
// cut: the colour waits for the period's end, still within a period.  A
// write of the colour shown already changes nothing.
void Analysis::report_takeover() {
    Stats all, sweep, woken;
    std::size_t late = 0;
    std::string first_late;
    const Marker *begin = nullptr;
    Code asked{-1, -1, -1}; // by the write before
    for (const Marker &m : markers_) {
        if (m.kind == MARK_WRITE_BEGIN)
            begin = &m;
        if (m.kind == MARK_LOAD_END)
            asked = {0, 0, 0};
        if (m.kind != MARK_WRITE_END || !begin)
            continue;
        const Code want = code_of_arg(m.arg);
        const bool same = want == asked;
        asked = want;
        if (same)
            continue; // nothing to take over
        const Marker *following = next_marker(m.ev, MARK_WRITE_BEGIN);
        const Period *before = nullptr, *next = nullptr;
        for (const Period &p : periods_) {
            if (p.first_ev < begin->ev) {
                before = &p;
            } else if (!p.resting) {
                next = &p;
                break;
            }
        }
        if (before && before->decoded && before->code == want && !before->req.trig)
            continue;
        if (!next || (following && next->first_ev > following->ev)) {
            // a colour written over within a step never shows, rightly
            if (following && following->t < begin->t + run_us_ + tol_us_)
                continue;
            if (!late++)
                first_late = fmt("; first: %s written at t=%llu us (%s), never latched",
                                 code_text(want).c_str(), static_cast<unsigned long long>(begin->t),
                                 section_name(m.section));
            continue;
        }
        // latched inside the write (a resting engine wakes at once), or after
        // it with its requests
        const bool inside = next->first_ev < m.ev;
        if (!inside && (!next->req.known || next->req.code != want || next->req.trig))
            continue; // another write or a trigger came first
        const double lat = static_cast<double>(next->t) - static_cast<double>(begin->t);
        all.add(lat);
        if (m.section == SECTION_SWEEP)
            sweep.add(lat);
        if (before && before->rested)
            woken.add(lat);
        const double bound = before && !may_cut(before - periods_.data()) ? period_us_ : run_us_;
        if ((lat > bound + tol_us_ || (next->decoded && next->code != want)) && !late++)
            first_late = fmt("; first: %s written at t=%llu us (%s), next latch %.0f us later "
                             "showing %s",
                             code_text(want).c_str(), static_cast<unsigned long long>(begin->t),
                             section_name(m.section), lat,
                             next->decoded ? code_text(next->code).c_str() : "nothing decoded");
    }
    add("pwm.takeover", !sweep.empty() && !late,
        fmt("write to the latch of its colour: sweep %s; from rest %s; all %zu writes max %.0f "
            "us; %zu not latched within one step (%.0f us), a period after a change, or never",
            sweep.text().c_str(), woken.text().c_str(), all.v.size(), all.empty() ? 0.0 : all.max(),
            late, run_us_) +
            first_late);
}

// A write asleep in a user fault has applied nothing yet: every period
// until the fault is served shows the colour from before it (the engine
// resting at it, no period need begin).
void Analysis::report_held() {
    std::size_t windows = 0, judged = 0, bad = 0;
    std::string first_bad;
    for (const Marker &m : markers_) {
        if (m.kind != MARK_HOLD_BEGIN)
            continue;
        const Marker *end = next_marker(m.ev, MARK_HOLD_END);
        if (!end)
            continue;
        ++windows;
        const Code old = code_of_arg(m.arg);
        const Period *shown = nullptr; // what the LED showed as the write began
        std::size_t in = 0;
        for (const Period &p : periods_) {
            if (p.first_ev <= m.ev) {
                shown = &p;
                continue;
            }
            if (p.first_ev >= end->ev || !p.decoded)
                continue;
            ++in;
            if (p.code != old && !bad++)
                first_bad = fmt("; first at t=%llu us: %s while the write of %s slept",
                                static_cast<unsigned long long>(p.t), code_text(p.code).c_str(),
                                code_text(code_of_arg(end->arg)).c_str());
        }
        // A short sleep at a colour the engine rests at may see no period
        // begin: the LED showed the old colour throughout, untouched.
        if (!in && shown && shown->rested && shown->decoded && shown->code == old)
            in = 1;
        judged += in;
    }
    add("signals.held-write", windows > 0 && judged > 0 && !bad,
        fmt("%zu writes held in a user fault, %zu periods while they slept, %zu showing a "
            "colour other than the one before the write",
            windows, judged, bad) +
            first_bad);
}

void Analysis::report_twin() {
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
    if (!cfg_.timing) {
        add("twin.untouched", !stores && fs.empty(),
            fmt("the refused copy wrote %zu function selects; %zu faults; the first's latches "
                "not judged",
                stores, fs.size()));
        return;
    }
    add("twin.untouched", around >= 2 && !bad && !stores && fs.empty(),
        fmt("the refused copy took %.0f us and wrote %zu function selects; the first kept "
            "latching 212 (%zu periods around it, %zu different), %zu faults",
            static_cast<double>(le->t - lb->t), stores, around, bad, fs.size()));
}

void Analysis::report_unload(int section, const std::string &prefix) {
    const Session *s = session_unloaded_in(section);
    if (!s) {
        add(prefix + ".session", false, fmt("no unload in the %s section", section_name(section)));
        return;
    }
    add(prefix + ".exit-writes", s->exit.ok,
        s->exit.detail + " after the last timer run (want clear red, green, blue)");
    const double want = 4 * period_us_;
    add(prefix + ".timer-stopped", s->silence_us >= want,
        fmt("no line stores for %.0f us after the unload returned%s (want at least %.0f)",
            s->silence_us, s->silence_to_end ? ", to the end of the trace" : "", want));
}

// Every load/unload cycle of a section, judged as a whole; untimed, the
// timer's runs are not.
void Analysis::report_cycles(int section, const char *name, bool timed) {
    std::size_t n = 0, good = 0;
    std::string first;
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
        const Session &s = sessions_[i];
        if (s.section != section)
            continue;
        ++n;
        std::string why;
        if (!s.init.ok)
            why = "load: " + s.init.detail;
        else if (timed && !s.first.ok)
            why = s.first.detail;
        else if (!s.exit.ok)
            why = "unload: " + s.exit.detail;
        else if (s.silence_us < 0)
            why = "not unloaded";
        else if (s.faults)
            why = fmt("%zu waveform faults", s.faults);
        if (why.empty())
            ++good;
        else if (first.empty())
            first = fmt("cycle %zu: ", n) + why;
    }
    const std::string ran = timed ? "rested until a write, ran their steps, " : "";
    add(name, n > 0 && good == n,
        fmt("%zu of %zu load/unload cycles set the lines up dark, %sswitched red, green, blue "
            "off at unload and then stayed silent",
            good, n, ran.c_str()) +
            (first.empty() ? "" : "; first failure " + first));
}

} // namespace board::detail
