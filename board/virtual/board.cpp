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
    // fixed while loaded: max_level steps a period
    sampler_ = PeriodSampler(max_level_);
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

// One engine run: the lines it left, a period begun when it latched.  A
// run that leaves the engine resting leaves the lines still too, so the
// period it began is complete with them.
void Board::sample_run() {
    tessivo_host_state s{};
    tessivo_host_get_state(&s);
    sample_lines(s.step == 0);
}

void Board::sample_lines(bool latch) {
    const uint32_t lines = kstub_gpio_levels();
    LedPeriod done;
    const unsigned long jiffy = kstub_jiffies();
    bool completed = sampler_.sample(jiffy, lines, latch, now_ns(), &done);
    while (!completed && latch && tessivo_host_engine_resting())
        completed = sampler_.sample(jiffy, lines, false, now_ns(), &done);
    if (completed && on_period_)
        on_period_(done);
}

// The stand-in's clock up to target, each engine run on the way sampled.
void Board::advance_to(unsigned long long target) {
    for (;;) {
        const unsigned long long now = kstub_now_ns();
        unsigned long long due = 0;
        if (!kstub_next_hrtimer(&due) || due > target) {
            if (target > now)
                kstub_advance_ns(target - now);
            return;
        }
        if (kstub_advance_ns(due > now ? due - now : 0))
            sample_run();
    }
}

bool Board::sleep_while_resting() {
    std::unique_lock<std::mutex> l(idle_mu_);
    // taken before the engine is asked: a write stored after that counts
    const unsigned long long seen = events_;
    l.unlock();
    if (!tessivo_host_engine_resting())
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
        caught_up_ = events_;
    }
    idle_cv_.notify_all();
}

// The write then reaches the module with its clock at now, as on a clock
// that never slept.
void Board::wake_clock() {
    std::unique_lock<std::mutex> l(idle_mu_);
    if (!idle_)
        return;
    const unsigned long long mine = ++events_;
    idle_cv_.notify_all();
    // not "until it is awake": it may be asleep again already, past this
    idle_cv_.wait(l, [&] { return caught_up_ >= mine; });
}

void Board::note_write() {
    {
        std::lock_guard<std::mutex> l(idle_mu_);
        events_++;
    }
    idle_cv_.notify_all();
}

// The stand-in's clock follows CLOCK_MONOTONIC.  The thread sleeps to each
// expiry of the engine's timer, and while the engine rests until a write.
void Board::clock_loop() {
    const uint64_t t0 = now_ns();
    const unsigned long long s0 = kstub_now_ns();
    auto stand_in_now = [&] { return s0 + (now_ns() - t0); };
    // dark and resting since the load: a period of that to begin with
    if (tessivo_host_engine_resting())
        sample_lines(true);
    while (running_) {
        unsigned long long due = 0;
        if (kstub_next_hrtimer(&due)) {
            const timespec at = to_timespec(t0 + (due > s0 ? due - s0 : 0));
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR)
                ;
            advance_to(stand_in_now());
        } else if (sleep_while_resting()) {
            advance_to(stand_in_now());
            end_idle();
        }
    }
    end_idle();
}
