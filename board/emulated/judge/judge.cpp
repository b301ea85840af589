#include "analysis.h"

namespace board {
namespace detail {

Analysis::Analysis(const std::vector<Event> &events, const TraceStats &stats, const Config &cfg)
    : ev_(events), stats_(stats),
      cfg_(cfg), channels_{board_channels[0], board_channels[1], board_channels[2]} {
    if (cfg.b_rev1)
        channels_[1].gpio = BOARD_GREEN_GPIO_B_REV1;
    line_bits_ = 0;
    for (const board_channel &c : channels_)
        line_bits_ |= BCM2835_GPIO_BIT(c.gpio);
    jiffy_us_ = 1e6 / cfg.hz;
    // an hrtimer's step: the same at every HZ
    run_us_ = cfg.tick_ms * 1000.0;
    period_us_ = cfg.steps * run_us_;
    tol_us_ = kStepTolUs;
}

// Each pass reads what the one before it stored: markers and writes, then sessions, then periods
// and faults.
std::vector<Check> Analysis::run() {
    scan();
    build_sessions();
    for (std::size_t s = 0; s < sessions_.size(); ++s)
        judge_session(s);
    silence();
    report();
    return checks_;
}

} // namespace detail

std::vector<Check> judge(const std::vector<Event> &events, const TraceStats &stats,
                         const Config &cfg) {
    return detail::Analysis(events, stats, cfg).run();
}

} // namespace board
