#include "board.h"

#include <cerrno>
#include <ctime>

#include "kstub.h"
#include "tessivo_host.h"

namespace {

constexpr uint64_t kNsPerSec = 1000000000ull;

void log_trampoline(void *ctx, int level, const char *text) {
    static_cast<Board *>(ctx)->kernel_log(level, text);
}

timespec to_timespec(uint64_t ns) {
    return {time_t(ns / kNsPerSec), long(ns % kNsPerSec)};
}

} // namespace

Board::Board(int hz, PeriodFn on_period, LogFn on_log)
    : hz_(hz), on_period_(std::move(on_period)), on_log_(std::move(on_log)) {}

Board::~Board() {
    stop_clock();
    if (loaded_)
        unload();
}

uint64_t Board::now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * kNsPerSec + uint64_t(ts.tv_nsec);
}

int Board::load() {
    kstub_reset();
    // runs for hours: keep the levels and observers, not the records
    kstub_set_recording(0);
    kstub_set_log_observer(log_trampoline, this);
    kstub_set_hz(hz_);
    const int ret = tessivo_host_load();
    loaded_ = ret == 0;
    if (loaded_) {
        tessivo_host_state s{};
        tessivo_host_get_state(&s);
        max_level_ = s.max_level;
        interval_ = s.interval;
    }
    return ret;
}

void Board::kernel_log(int level, const char *text) {
    if (on_log_)
        on_log_(level, text);
}

int Board::unload() {
    {
        std::lock_guard<std::mutex> l(files_mu_);
        for (file *f : files_)
            kstub_release(f);
        files_.clear();
    }
    int ret = tessivo_host_unload();
    if (ret == 0)
        loaded_ = false;
    kstub_set_log_observer(nullptr, nullptr);
    return ret;
}

file *Board::open(int *err) {
    file *f = kstub_open("tessivo", err);
    if (f) {
        std::lock_guard<std::mutex> l(files_mu_);
        files_.insert(f);
    }
    return f;
}

long Board::read_at(file *f, void *buf, size_t count, long long *pos) {
    return kstub_read_at(f, buf, count, pos);
}

long Board::write_at(file *f, const void *buf, size_t count, long long *pos) {
    wake_clock();
    const long ret = kstub_write_at(f, buf, count, pos);
    note_write();
    return ret;
}

int Board::release(file *f) {
    {
        std::lock_guard<std::mutex> l(files_mu_);
        if (!files_.erase(f))
            return -EINVAL;
    }
    return kstub_release(f);
}

void Board::start_clock() {
    if (running_.exchange(true))
        return;
    // fixed while loaded: max_level steps of interval jiffies each
    sampler_ = PeriodSampler(max_level_ * interval_);
    clock_ = std::thread(&Board::clock_loop, this);
}

void Board::stop_clock() {
    running_ = false;
    {
        // a clock about to sleep sees the stop, or is woken by it
        std::lock_guard<std::mutex> l(idle_mu_);
    }
    idle_cv_.notify_all();
    if (clock_.joinable())
        clock_.join();
}

// One jiffy at a time, so the sampler sees the lines of every jiffy even when
// this thread wakes late and catches up.
bool Board::advance_to(unsigned long target) {
    bool completed = false;
    while (long(target - kstub_jiffies()) > 0) {
        const unsigned long j = kstub_jiffies() + 1;
        kstub_set_jiffies(j);
        const unsigned long long first = kstub_timer_callbacks();
        kstub_run_timers();
        const bool latch = tessivo_host_latches(max_level_, first, kstub_timer_callbacks());
        LedPeriod done;
        completed = sampler_.sample(j, kstub_gpio_levels(), latch, now_ns(), &done);
        if (completed && on_period_)
            on_period_(done);
    }
    return completed;
}

bool Board::sleep_while_idle() {
    std::unique_lock<std::mutex> l(idle_mu_);
    // taken before the state is read: a write stored after that counts
    const unsigned long long seen = events_;
    l.unlock();
    if (!tessivo_host_engine_idle())
        return false;
    l.lock();
    if (events_ != seen || !running_)
        return false;
    idle_ = true;
    idle_cv_.wait(l, [&] { return events_ != seen || !running_; });
    return true;
}

void Board::end_idle() {
    {
        std::lock_guard<std::mutex> l(idle_mu_);
        idle_ = false;
    }
    idle_cv_.notify_all();
}

// The write then reaches the module after every timer run up to now, as on
// a clock that never slept.
void Board::wake_clock() {
    std::unique_lock<std::mutex> l(idle_mu_);
    if (!idle_)
        return;
    events_++;
    idle_cv_.notify_all();
    idle_cv_.wait(l, [&] { return !idle_; });
}

void Board::note_write() {
    {
        std::lock_guard<std::mutex> l(idle_mu_);
        events_++;
    }
    idle_cv_.notify_all();
}

void Board::clock_loop() {
    const uint64_t tick = kNsPerSec / uint64_t(hz());
    const uint64_t t0 = now_ns();
    const unsigned long j0 = kstub_jiffies();
    const unsigned long period = (unsigned long)(max_level_ * interval_);
    uint64_t k = 0;
    while (running_) {
        k++;
        const timespec due = to_timespec(t0 + k * tick);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR)
            ;
        uint64_t ticks = (now_ns() - t0) / tick;
        // Idle at a period's end, it sleeps; then the whole periods slept
        // through are skipped, the module's state as their runs would
        // leave it, and the rest run as ever.
        if (advance_to(j0 + (unsigned long)ticks) && sleep_while_idle()) {
            ticks = (now_ns() - t0) / tick;
            const unsigned long behind = j0 + (unsigned long)ticks - kstub_jiffies();
            kstub_skip(behind / period * period);
            advance_to(j0 + (unsigned long)ticks);
            end_idle();
        }
        // after a long stall, sleep to the next tick, not through the missed ones
        if (ticks > k)
            k = ticks;
    }
    end_idle();
}
