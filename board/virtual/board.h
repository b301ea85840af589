// The tessivo module, built for user space against the kernel stand-in, on
// a real clock: its timer runs from CLOCK_MONOTONIC at the module's HZ and
// its register stores drive the simulated GPIO lines the period sampler reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "module_image.h"
#include "period_sampler.h"
#include "tessivo_host.h"

struct file;

class Board {
public:
    using PeriodFn = std::function<void(const LedPeriod &)>;
    using LogFn = std::function<void(int level, const char *text)>;

    Board(const module_image &image, PeriodFn on_period, LogFn on_log);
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

    // the HZ the module image was built for
    int hz() const { return image_.hz; }
    static uint64_t now_ns();
    // the image for that HZ, or nullptr
    static const module_image *image_for(int hz);

    // the stand-in's log observer
    void kernel_log(int level, const char *text);

private:
    void clock_loop();
    void advance_to(unsigned long target);

    const module_image &image_;
    PeriodFn on_period_;
    LogFn on_log_;
    tessivo_host_pwm pwm_{}; // as the module reported it
    PeriodSampler sampler_;
    std::thread clock_;
    std::atomic<bool> running_{false};
    std::mutex files_mu_;
    std::set<file *> files_;
    bool loaded_ = false;
};
