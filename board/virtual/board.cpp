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

Board::Board(const module_image &image, PeriodFn on_period, LogFn on_log)
    : image_(image), on_period_(std::move(on_period)), on_log_(std::move(on_log)) {}

Board::~Board() {
    stop_clock();
    if (loaded_)
        unload();
}

const module_image *Board::image_for(int hz) {
    for (const module_image *const *m = module_images; *m; m++)
        if ((*m)->hz == hz)
            return *m;
    return nullptr;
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
    int ret = image_.load();
    loaded_ = ret == 0;
    if (loaded_ &&
        (tessivo_host_reported_pwm(&pwm_) != 0 || pwm_.max_level <= 0 || pwm_.interval <= 0)) {
        // without them no period can be cut out of the jiffies
        kernel_log(3, "the module's load log named no PWM interval or maximum level");
        image_.unload();
        loaded_ = false;
        ret = -EPROTO;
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
    int ret = image_.unload();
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
    return kstub_write_at(f, buf, count, pos);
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
    sampler_ = PeriodSampler(pwm_.max_level * pwm_.interval);
    clock_ = std::thread(&Board::clock_loop, this);
}

void Board::stop_clock() {
    running_ = false;
    if (clock_.joinable())
        clock_.join();
}

// One jiffy at a time, so the sampler sees the lines of every jiffy even when
// this thread wakes late and catches up.
void Board::advance_to(unsigned long target) {
    while (long(target - kstub_jiffies()) > 0) {
        const unsigned long j = kstub_jiffies() + 1;
        kstub_set_jiffies(j);
        const unsigned long long first = kstub_timer_callbacks();
        kstub_run_timers();
        const bool latch = tessivo_host_latches(&pwm_, first, kstub_timer_callbacks());
        LedPeriod done;
        if (sampler_.sample(j, kstub_gpio_levels(), latch, now_ns(), &done) && on_period_)
            on_period_(done);
    }
}

void Board::clock_loop() {
    const uint64_t tick = kNsPerSec / uint64_t(hz());
    const uint64_t t0 = now_ns();
    const unsigned long j0 = kstub_jiffies();
    uint64_t k = 0;
    while (running_) {
        k++;
        const timespec due = to_timespec(t0 + k * tick);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR)
            ;
        const uint64_t ticks = (now_ns() - t0) / tick;
        advance_to(j0 + (unsigned long)ticks);
        // after a long stall, sleep to the next tick, not through the missed ones
        if (ticks > k)
            k = ticks;
    }
}
