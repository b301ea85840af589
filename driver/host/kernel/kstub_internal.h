// What the stand-in's C++ files share.  Each subsystem keeps its state in
// its own file under its own lock (a Guarded).  A lock is taken under
// another only in these directions: time over the GPIO block, user copies
// over the semaphores over the failure switches, and any over the trace and
// the bug list, which take no other lock.  No lock is held while module
// code (a timer callback) or an observer runs, so those may call back in.
#pragma once

#include "kstub_bridge.h"

#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace kstub {

// A subsystem's state, T (its own struct: one state per type), under a lock
// of its own.  Made at first use, so a call from a static constructor finds
// it.  auto d = Guarded<Devices>::lock(); then d->field while d lives.
template <class T> class Guarded {
    struct Shared {
        std::mutex mu;
        std::condition_variable cv; // for a subsystem whose calls wait
        T state;
    };
    static Shared &shared() {
        static Shared s;
        return s;
    }

public:
    class Locked {
    public:
        Locked() : s_(shared()), lock_(s_.mu) {}
        T *operator->() const { return &s_.state; }
        T &operator*() const { return s_.state; }
        // around module code or an observer, which may call back in
        void unlock() { lock_.unlock(); }
        void lock() { lock_.lock(); }
        // sleeps, the lock dropped, until done() holds; notify_all() wakes
        template <class Done> void wait(Done done) { s_.cv.wait(lock_, done); }
        void notify_all() { s_.cv.notify_all(); }

    private:
        Shared &s_;
        std::unique_lock<std::mutex> lock_;
    };

    static Locked lock() { return Locked(); }
    // T as a fresh one, for kstub_reset()
    static void reset() { *lock() = T(); }
};

// true while this thread runs a timer callback; in_hardirq, an hrtimer's
extern thread_local bool in_timer;
extern thread_local bool in_hardirq;
// raw spinlocks this thread holds
extern thread_local int spins_held;
// where this thread may not sleep: "in a timer callback", "under a
// spinlock", or nullptr
const char *atomic_context();

// recording on: stores, trace, timer runs and user accesses are kept
bool recording();
void trace(std::string text);
// "readl 0x04": one register access, by op
void trace_reg(const char *op, size_t offset);
void bug(const std::string &text);

std::string vformat(const char *fmt, va_list ap);
// text into buf (NUL ended, cut to size); its full length
long copy_out(const std::string &text, char *buf, size_t size);

// records [first, first + max) of a list, as the control API hands them out
template <class T>
size_t copy_records(const std::vector<T> &list, T *out, size_t first, size_t max) {
    size_t n = 0;
    for (size_t i = first; i < list.size() && n < max; i++)
        out[n++] = list[i];
    return n;
}

// Each subsystem forgets its state on kstub_reset() and counts what the
// module holds of it.
void reset_time();
void reset_semaphores();
void reset_devices();
void reset_user();
void reset_log();
void reset_resources();
void reset_gpiolib();
void reset_leds();
void reset_gpio_block();
void reset_machine();
void held_time(kstub_held &h);
void held_semaphores(kstub_held &h);
void held_devices(kstub_held &h);
void held_resources(kstub_held &h);
void held_gpiolib(kstub_held &h);
void held_leds(kstub_held &h);
void held_gpio_block(kstub_held &h);

// semaphores taken and not given back
int semaphores_held();
// the GPIO block's stores recorded so far: where a timer run's own begin
size_t gpio_store_count();

// ---- the GPIO library's side of a chip -------------------------------

struct GpioChip {
    const char *label;
    unsigned ngpio;
    // the chip's own register work; hwnum is below ngpio, its line held
    void (*direction_output)(unsigned hwnum, int value);
    void (*set)(unsigned hwnum, int value);
    // a freed line: the chip may make it an input again
    void (*free)(unsigned hwnum);
};

// false when a chip of that label is bound already
bool gpiochip_add(const GpioChip &chip);
// false when none of that label is bound
bool gpiochip_remove(const char *label);
// another consumer takes (label) or lets go (NULL) of a line of a bound chip
int gpiochip_hold(const char *chip, unsigned line, const char *consumer);
long gpiochip_consumer(const char *chip, unsigned line, char *buf, size_t size);

} // namespace kstub
