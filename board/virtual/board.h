// The tessivo module, built for user space against the kernel stand-in, on
// a real clock: its timer runs from CLOCK_MONOTONIC and its register stores
// drive the simulated GPIO lines the period sampler reads, a sample a step.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "period_sampler.h"
#include "tessivo_host.h"

struct file;

class Board {
public:
    using PeriodFn = std::function<void(const LedPeriod &)>;
    using LogFn = std::function<void(int level, const char *text)>;

    // hz: the kernel's tick rate, CONFIG_HZ
    Board(int hz, PeriodFn on_period, LogFn on_log);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // A fresh stand-in and a fresh module image: init_module's result.
    int load();
    void start_clock();
    void stop_clock();
    // Closes what clients left open (a lost FUSE release), then cleanup_module.
    int unload();

    // The node's file operations, with the module's own semantics.
    file *open(int *err);
    long read_at(file *f, void *buf, size_t count, long long *pos);
    long write_at(file *f, const void *buf, size_t count, long long *pos);
    int release(file *f);

    int hz() const { return hz_; }
    static uint64_t now_ns();

    // the stand-in's log observer
    void kernel_log(int level, const char *text);

private:
    void clock_loop();
    void advance_to(unsigned long long target_ns);
    void sample_run();
    // the lines now as a step's sample; latch: it begins a period
    void sample_lines(bool latch);
    // while the engine rests: sleeps until a write comes or the clock
    // stops; true when it slept
    bool sleep_while_resting();
    void end_idle();
    // before a write: an idle clock brings the timer up to now first
    void wake_clock();
    void note_write();

    const int hz_;
    PeriodFn on_period_;
    LogFn on_log_;
    // the module's PWM, from its state once loaded: a period is max_level
    // steps
    int max_level_ = 0;
    PeriodSampler sampler_;
    std::thread clock_;
    std::atomic<bool> running_{false};
    // between the clock and the writers
    std::mutex idle_mu_;
    std::condition_variable idle_cv_;
    bool idle_ = false;                // the clock sleeps, or has not caught up since
    unsigned long long events_ = 0;    // writes and wake-ups asked for
    unsigned long long caught_up_ = 0; // events_ as the clock last woke for them
    std::mutex files_mu_;
    std::set<file *> files_;
    bool loaded_ = false;
};
