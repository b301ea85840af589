// The markers and line stores of the trace, and the sessions of a loaded
// module: its set-up stores, its stores at unload and the silence after.
#include "analysis.h"

namespace board::detail {

// Files the fault under the write's own time, section and trace line. judge_session() counts a
// session's faults by how much faults_ grows while it runs, so those filed by scan() and
// build_sessions() are outside that count.
void Analysis::fault(const LineWrite &w, std::string what) {
    faults_.push_back({w.t, w.section, w.line, std::move(what)});
}

// --- pass 1: markers, line writes, the requests at each write ---------------
void Analysis::scan() {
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
                // a fresh module: all off, but for triggers marked before
                if (m.arg == MODULE_MAIN && !loaded)
                    req = Request{true, {0, 0, 0}, req.trig};
                break;
            case MARK_LOAD_END:
                if (!m.arg)
                    loaded = true;
                break;
            case MARK_UNLOAD_END:
                if (!m.arg) {
                    loaded = false;
                    req.trig = 0;
                }
                break;
            case MARK_WRITE_BEGIN:
            case MARK_SOAK_WRITE:
                req.known = false;
                break;
            case MARK_WRITE_END: // a colour written takes its channels back
                req = Request{true, code_of_arg(m.arg)};
                break;
            case MARK_STATE:
                req = Request{true, code_of_arg(m.arg), req.trig};
                break;
            case MARK_TRIGGERS:
                req.trig = m.arg & 7u;
                break;
            }
            // the race's writers leave no markers: anything may be asked
            if (section == SECTION_RACE)
                req.known = false;
            markers_.push_back(m);
            continue;
        }
        LineWrite w{i, e.t_us, e.offset, e.value, -1, req, section, e.line};
        if (w.fsel()) {
            writes_.push_back(w);
        } else if ((w.is_set() || w.is_clear()) && (e.value & line_bits_)) {
            for (int c = 0; c < 3; ++c)
                if (e.value == BCM2835_GPIO_BIT(channels_[c].gpio))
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

// Strictly after from_ev, so a marker's own index finds the next of that kind and not itself.
// markers_ is in trace order, which makes the first match the nearest; callers must handle null.
const Marker *Analysis::next_marker(std::size_t from_ev, unsigned kind) const {
    for (const Marker &m : markers_)
        if (m.ev > from_ev && m.kind == kind)
            return &m;
    return nullptr;
}

// --- pass 2: which writes belong to which loaded module ---------------------
void Analysis::build_sessions() {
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
    // a load that was refused set the lines up and gave them back itself
    std::vector<std::pair<std::size_t, std::size_t>> refused;
    for (const Marker &m : markers_)
        if (m.kind == MARK_LOAD_BEGIN && m.arg == MODULE_MAIN)
            if (const Marker *end = next_marker(m.ev, MARK_LOAD_END); end && end->arg)
                refused.emplace_back(m.ev, end->ev);
    auto in_refused = [&](std::size_t ev) {
        for (const auto &[b, e] : refused)
            if (ev > b && ev < e)
                return true;
        return false;
    };
    std::size_t s = 0;
    for (std::size_t i = 0; i < writes_.size(); ++i) {
        const LineWrite &w = writes_[i];
        while (s < sessions_.size() && sessions_[s].unload_end != kNone &&
               w.ev > sessions_[s].unload_end)
            ++s;
        if (s < sessions_.size() && w.ev > sessions_[s].load_begin)
            sessions_[s].writes.push_back(i);
        else if (!in_refused(w.ev))
            fault(w,
                  fmt("%s write (0x%08x) while no module is loaded", reg_name(w.offset), w.value));
    }
}

const char *Analysis::reg_name(std::uint32_t off) {
    switch (off) {
    case kFsel1:
        return "GPFSEL1";
    case kFsel2:
        return "GPFSEL2";
    case BCM2835_GPSET0:
        return "GPSET0";
    case BCM2835_GPCLR0:
        return "GPCLR0";
    default:
        return "GPIO";
    }
}

// Serves faults that have no write to take a section from, such as a missing latch. It replays the
// section markers up to time t; if none came by then, the section the load began in stands.
int Analysis::section_at(double t, const Session &s) const {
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

void Analysis::judge_init(Session &s, const std::vector<std::size_t> &init, bool timed) {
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
        const unsigned line = channels_[c].gpio;
        const bool have = BCM2835_GPFSEL(line) == kFsel1 ? have1 : have2;
        const std::uint32_t v = BCM2835_GPFSEL(line) == kFsel1 ? f1 : f2;
        const unsigned fsel = (v >> BCM2835_GPFSEL_SHIFT(line)) & BCM2835_GPFSEL_MASK;
        output[c] = have && fsel == BCM2835_GPFSEL_OUTPUT;
    }
    // untimed, the first timer run may come before the load returns
    s.init.ok = !set || !timed;
    std::string d;
    for (int c = 0; c < 3; ++c) {
        s.init.ok = s.init.ok && output[c] && cleared[c];
        d += fmt("%s%s(%u) %s, %s", c ? "; " : "", channels_[c].name, channels_[c].gpio,
                 output[c] ? "output" : "not made an output",
                 cleared[c] ? "cleared" : "not cleared");
    }
    if (set)
        d += timed ? "; a line was switched on while loading"
                   : "; a line switched on before the load returned";
    s.init.detail = fmt("%zu stores: ", init.size()) + d;
}

void Analysis::judge_exit(Session &s, const std::vector<std::size_t> &exit) {
    if (s.unload_begin == kNone) {
        s.exit.detail = "never unloaded";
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
        // -2 is no channel, so a set can never match the list wanted below; a clear of no single
        // line brings its -1 and fails the same way.
        clears.push_back(w.is_clear() ? w.channel : -2);
        d += fmt("%s%s %s", d.empty() ? "" : ", ", w.is_clear() ? "clear" : "set",
                 w.channel >= 0 ? channels_[w.channel].name : "?");
    }
    // Exactly one clear for each line, in channel order: {0, 2, 1} or a missing clear fails.
    // Function select stores are only counted and do not affect the result.
    s.exit.ok = clears == std::vector<int>{0, 1, 2};
    s.exit.detail = d.empty() ? "no stores at unload" : d;
    if (fsel)
        s.exit.detail += fmt(", then %zu function select stores (lines handed back)", fsel);
}

// --- after an unload nothing may move until the next load ---------------------
void Analysis::silence() {
    for (Session &s : sessions_) {
        if (s.unload_end == kNone)
            continue;
        const std::uint64_t t_end = ev_time(s.unload_end);
        // The silence ends at the first line store or load after the unload, whichever is earlier,
        // or at the end of the trace. With the unload over at 5000000 us, a load at 5300000 and a
        // store at 5400000, it is 300000 us long.
        std::uint64_t next = last_t_;
        bool to_end = true;
        for (const LineWrite &w : writes_)
            if (w.ev > s.unload_end) {
                next = w.t;
                to_end = false;
                break;
            }
        // The stores of a reloaded module come after its load marker, so the marker sets the limit
        // and they do not count as breaking the silence.
        if (const Marker *m = next_marker(s.unload_end, MARK_LOAD_BEGIN))
            if (m->t <= next) {
                next = m->t;
                to_end = false;
            }
        // silence_to_end tells a silence cut off by the end of the trace from one ended by a store
        // or a load.
        s.silence_us = static_cast<double>(next) - t_end;
        s.silence_to_end = to_end;
    }
}

} // namespace board::detail
