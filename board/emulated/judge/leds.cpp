// The channels as LED class devices, as the trace shows them: brightness
// written through sysfs latched as any colour is, the heartbeat trigger's
// rhythm on red while green and blue keep their levels, and the colour
// write that ends it.
#include "analysis.h"

namespace board::detail {
namespace {

// ledtrig-heartbeat: two beats of 70 ms a cycle, the second a quarter
// cycle after the first; the cycle is 1260 ms at no load and shortens
// towards 300 ms as the load grows.
constexpr double kBeatMs = 70, kCycleMinMs = 300, kCycleMaxMs = 1260;
// enough beats for four cycles measured, overlapping
constexpr std::size_t kMinBeats = 6;

// How late the timer wheel may run a timer of that many jiffies ahead: it
// expires on a multiple of 8 jiffies from 64 ahead, of 64 from 512.
double wheel_slack(double jiffies) {
    double granularity = 1;
    while (jiffies >= 64 * granularity)
        granularity *= 8;
    return granularity - 1;
}

} // namespace

std::pair<std::size_t, std::size_t> Analysis::shown(std::size_t from_ev, std::size_t to_ev,
                                                    const Code &want) const {
    std::size_t n = 0, good = 0;
    for (const Period &p : periods_)
        if (p.decoded && p.first_ev > from_ev && p.first_ev < to_ev) {
            ++n;
            good += p.code == want;
        }
    return {n, good};
}

void Analysis::report_heartbeat(const std::string &name, std::size_t from_ev, std::size_t to_ev,
                                int ch, const Request &req) {
    // a beat is a run of periods with the channel lit; one under way when
    // the window opens is cut, and left out
    struct Beat {
        double start, end;
    };
    std::vector<Beat> beats;
    bool lit = true, started = false;
    double start = 0;
    std::size_t n = 0, others = 0;
    for (const Period &p : periods_) {
        // a period cut by a new colour (a trigger's) still tells lit from dark
        if (!p.latched() || p.first_ev <= from_ev || p.first_ev >= to_ev)
            continue;
        ++n;
        bool same = true;
        for (int c = 0; c < 3; ++c)
            same = same && (c == ch || req.driven(c) ||
                            (req.known && (p.decoded ? p.code[c] == req.code[c]
                                                     : (p.code[c] > 0) == (req.code[c] > 0))));
        others += same;
        const bool on = p.code[ch] > 0;
        if (on && !lit) {
            start = static_cast<double>(p.t);
            started = true;
        } else if (!on && lit && started) {
            beats.push_back({start, static_cast<double>(p.t)});
        }
        lit = on;
    }

    // Each edge shows at the latch after it, up to a period late, and the
    // trigger's own timer runs up to a jiffy late; a jiffy more of margin.
    // A cycle's long gap may end later still, by the wheel's rounding, and
    // each of its four timers a jiffy late.
    const double tol = period_us_ + 2 * jiffy_us_;
    const double slack = (wheel_slack(std::ceil(kCycleMaxMs * cfg_.hz / 1000)) + 4) * jiffy_us_;
    const double beat_us = std::ceil(kBeatMs * cfg_.hz / 1000) * jiffy_us_;
    Stats length, cycle, second;
    std::size_t bad = 0;
    for (const Beat &b : beats) {
        length.add(b.end - b.start);
        bad += std::fabs(b.end - b.start - beat_us) > tol;
    }
    // any two gaps in a row make one cycle: the short one a quarter of it
    for (std::size_t i = 0; i + 2 < beats.size(); ++i) {
        const double a = beats[i + 1].start - beats[i].start,
                     b = beats[i + 2].start - beats[i + 1].start, p = a + b,
                     quarter = std::min(a, b);
        cycle.add(p);
        second.add(quarter / p);
        bad += p < kCycleMinMs * 1000 - 2 * tol || p > kCycleMaxMs * 1000 + slack + 2 * tol ||
               std::fabs(quarter - p / 4) > 1.5 * tol + slack / 4;
    }
    std::string others_text;
    for (int c = 0; c < 3; ++c)
        if (c != ch && !req.driven(c))
            others_text += fmt("%s%s %d", others_text.empty() ? "" : " and ",
                               board_channels[c].name, req.code[c]);
    add(name, beats.size() >= kMinBeats && !bad && n > 0 && others == n,
        fmt("%zu beats on %s, %s (want %.0f us, within %.0f); cycles %s (want %.0f to %.0f "
            "ms, %.0f ms more for the timer wheel); the second beat at %.3f to %.3f of the "
            "cycle (want 0.25); %s in %zu of %zu periods; %zu out of shape",
            beats.size(), board_channels[ch].name, length.text().c_str(), beat_us, tol,
            cycle.text().c_str(), kCycleMinMs, kCycleMaxMs, slack / 1000,
            second.empty() ? 0.0 : second.min(), second.empty() ? 0.0 : second.max(),
            others_text.c_str(), others, n, bad));
}

void Analysis::report_leds() {
    if (sections_.count(SECTION_LEDS)) {
        const auto [b, e] = sections_.at(SECTION_LEDS);
        // in order: brightness written through sysfs, then the device file's
        // colour, a trigger on red, the colour write that ends it
        const Marker *brightness = next_marker(b, MARK_WRITE_END);
        const Marker *trig = next_marker(b, MARK_TRIGGERS);
        const Marker *after = trig ? next_marker(trig->ev, MARK_WRITE_BEGIN) : nullptr;
        const Marker *taken = after ? next_marker(after->ev, MARK_WRITE_END) : nullptr;
        if (brightness && brightness->ev < e) {
            const Marker *next = next_marker(brightness->ev, MARK_WRITE_BEGIN);
            const Code want = code_of_arg(brightness->arg);
            auto [n, good] = shown(brightness->ev, next ? next->ev : e, want);
            add("leds.brightness", n >= 3 && good == n,
                fmt("%zu of %zu periods after the brightness writes latched %s", good, n,
                    code_text(want).c_str()));
        } else {
            add("leds.brightness", false, "no brightness write in the leds section");
        }
        if (trig && after && taken && taken->ev < e) {
            // the colour written last before the trigger, red driven from here
            Request req{false, {}, trig->arg};
            for (const Marker &m : markers_)
                if (m.kind == MARK_WRITE_END && m.ev < trig->ev)
                    req = Request{true, code_of_arg(m.arg), trig->arg};
            report_heartbeat("leds.heartbeat", trig->ev, after->ev, 0, req);
            const Code want = code_of_arg(taken->arg);
            auto [n, good] = shown(taken->ev, e, want);
            const std::size_t least = static_cast<std::size_t>(1e6 / period_us_);
            add("leds.taken-back", n >= least && good == n,
                fmt("%zu of %zu periods after the write of %s latched it (want at least %zu: "
                    "one second of it)",
                    good, n, code_text(want).c_str(), least));
        } else {
            add("leds.heartbeat", false, "no trigger ended by a write in the leds section");
        }
    }
    if (sections_.count(SECTION_LEDS_BOOT)) {
        const auto [b, e] = sections_.at(SECTION_LEDS_BOOT);
        const Marker *trig = next_marker(b, MARK_TRIGGERS);
        const Marker *unload = trig ? next_marker(trig->ev, MARK_UNLOAD_BEGIN) : nullptr;
        if (trig && unload && unload->ev < e) {
            // the fresh module's requests: all off but for the triggers
            report_heartbeat("leds-boot.heartbeat", trig->ev, unload->ev, 0,
                             Request{true, {0, 0, 0}, trig->arg});
        } else {
            add("leds-boot.heartbeat", false, "no load with triggers unloaded in the section");
        }
    }
}

} // namespace board::detail
