// Time and timers: jiffies, the pending timers and the record of their runs.
#include "kstub_internal.h"

#include <atomic>
#include <set>
#include <thread>

using namespace kstub;

namespace {

// Keeps a simulated clock and the timers waiting on it. kstub_set_jiffies and kstub_skip move the
// clock without running anything; kstub_run_timers runs what is due on the calling thread, and
// kstub_tick does both in turn. A timer must be set up before it is added, is pending at most
// once, and leaves the list before its callback, which may therefore add it again. Guarded<Time>
// protects this state but is released during a callback.
struct Pending {
    void *timer;
    unsigned long expires;
    unsigned long long seq; // insertion order among equal expiries
};

struct Time {
    std::set<const void *> setup;
    std::vector<Pending> pending;
    unsigned long long seq = 0;
    // Non-null from just before a callback until its end is recorded; a synchronous delete waits
    // on it.
    void *running = nullptr;
    std::thread::id running_thread;
    std::vector<kstub_timer_run> runs;
    unsigned long long callbacks = 0;
};

} // namespace

extern "C" {
volatile unsigned long jiffies;
}

namespace {

constexpr int kDefaultHz = 100;

// set on one thread before a load, read on any: atomic, so the clock's
// thread may read it too
std::atomic<int> hz{kDefaultHz};

// The clock's thread moves jiffies while others read it, as the kernel's
// tick does: marked accesses, so ThreadSanitizer sees them as such.
unsigned long jiffies_now() {
    return __atomic_load_n(&jiffies, __ATOMIC_RELAXED);
}

void jiffies_set(unsigned long j) {
    __atomic_store_n(&jiffies, j, __ATOMIC_RELAXED);
}

} // namespace

namespace kstub {

void reset_time() {
    auto t = Guarded<Time>::lock();
    if (t->running)
        bug("kstub_reset while a timer runs");
    t->setup.clear();
    t->pending.clear();
    t->runs.clear();
    t->callbacks = 0;
    jiffies_set(0);
    hz = kDefaultHz;
}

void held_time(kstub_held &h) {
    auto t = Guarded<Time>::lock();
    h.timers = int(t->pending.size());
}

} // namespace kstub

extern "C" {

void kstub_set_hz(int new_hz) {
    auto t = Guarded<Time>::lock();
    if (new_hz <= 0) {
        bug("kstub_set_hz of " + std::to_string(new_hz));
        return;
    }
    // a pending timer's expiry was reckoned in the old ticks
    if (!t->pending.empty())
        bug("kstub_set_hz with a timer pending");
    hz = new_hz;
}

int kstub_hz(void) {
    return hz;
}

unsigned long kstub_jiffies(void) {
    return jiffies_now();
}

void kstub_set_jiffies(unsigned long j) {
    auto t = Guarded<Time>::lock();
    jiffies_set(j);
}

size_t kstub_run_timers(void) {
    size_t runs = 0;
    for (;;) {
        auto t = Guarded<Time>::lock();
        unsigned long now = jiffies_now();
        auto due = t->pending.end();
        for (auto it = t->pending.begin(); it != t->pending.end(); ++it) {
            // Signed difference, so the test holds when jiffies wraps: with now 5 and an expiry 3
            // ticks before the wrap to 0, now - expires is 8 and the timer is due; with an expiry
            // of 7 it is -2 and the timer waits.
            if (long(now - it->expires) < 0)
                continue;
            // The earliest expiry wins and the lower seq breaks a tie, so timers due at the same
            // jiffy run in the order they were added.
            if (due == t->pending.end() || long(it->expires - due->expires) < 0 ||
                (it->expires == due->expires && it->seq < due->seq))
                due = it;
        }
        if (due == t->pending.end())
            break;
        if (runs >= 1000000) {
            bug("timer storm: a callback keeps re-arming into the past");
            break;
        }
        // Copied, because erase invalidates due and the fields are needed afterwards.
        Pending p = *due;
        t->pending.erase(due);
        t->running = p.timer;
        t->running_thread = std::this_thread::get_id();
        t->callbacks++;
        size_t run = t->runs.size();
        if (recording()) {
            size_t first = gpio_store_count();
            t->runs.push_back({p.expires, now, first, first});
        }
        // The callback may call add_timer or del_timer, which take this same lock.
        t.unlock();

        in_timer = true;
        kstub_kernel_fire(p.timer);
        in_timer = false;

        t.lock();
        // False when no record was pushed, or when a reset emptied runs during the callback.
        if (run < t->runs.size())
            t->runs[run].end_store = gpio_store_count();
        t->running = nullptr;
        t.notify_all();
        runs++;
    }
    return runs;
}

size_t kstub_tick(unsigned long ticks) {
    size_t runs = 0;
    for (unsigned long i = 0; i < ticks; i++) {
        // One jiffy at a time, so a self re-arming timer runs at each expiry and not late: due at
        // 103 with an interval of 3, ticking 6 from 100 runs it at 103 and at 106.
        kstub_set_jiffies(jiffies_now() + 1);
        runs += kstub_run_timers();
    }
    return runs;
}

void kstub_skip(unsigned long ticks) {
    auto t = Guarded<Time>::lock();
    if (t->running)
        bug("kstub_skip while a timer runs");
    // the timer's own field too: a callback re-arms from it
    for (Pending &p : t->pending) {
        // Expiry and clock move by the same amount, so nothing becomes due: at jiffies 100 with an
        // expiry of 103, skipping 1000 gives 1100 and 1103, still 3 apart.
        p.expires += ticks;
        kstub_kernel_postpone(p.timer, ticks);
    }
    jiffies_set(jiffies_now() + ticks);
}

size_t kstub_timers_pending(void) {
    auto t = Guarded<Time>::lock();
    return t->pending.size();
}

// Returns 0 with *any set to 0 when nothing is pending; 0 can also be a real expiry, so any is
// what tells them apart, and it may be null. Comparing distances from now keeps the order right
// across a wrap.
unsigned long kstub_next_expiry(int *any) {
    auto t = Guarded<Time>::lock();
    unsigned long now = jiffies_now(), best = 0;
    bool found = false;
    for (const Pending &p : t->pending)
        if (!found || long((p.expires - now) - (best - now)) < 0) {
            best = p.expires;
            found = true;
        }
    if (any)
        *any = found;
    return best;
}

size_t kstub_timer_run_count(void) {
    auto t = Guarded<Time>::lock();
    return t->runs.size();
}

size_t kstub_timer_runs(struct kstub_timer_run *out, size_t first, size_t max) {
    auto t = Guarded<Time>::lock();
    return copy_records(t->runs, out, first, max);
}

unsigned long long kstub_timer_callbacks(void) {
    auto t = Guarded<Time>::lock();
    return t->callbacks;
}

void kstub_core_timer_setup(void *timer) {
    auto t = Guarded<Time>::lock();
    for (const Pending &p : t->pending)
        if (p.timer == timer)
            bug("timer_setup of a pending timer");
    t->setup.insert(timer);
}

int kstub_core_timer_is_setup(const void *timer) {
    auto t = Guarded<Time>::lock();
    return t->setup.count(timer) != 0;
}

void kstub_core_timer_add(void *timer, unsigned long expires) {
    auto t = Guarded<Time>::lock();
    if (!t->setup.count(timer)) {
        bug("add_timer of a timer never set up");
        return;
    }
    for (const Pending &p : t->pending)
        if (p.timer == timer) {
            bug("add_timer of a timer already pending");
            return;
        }
    t->pending.push_back({timer, expires, t->seq++});
}

int kstub_core_timer_del(void *timer, int sync) {
    auto t = Guarded<Time>::lock();
    if (sync) {
        if (t->running == timer && t->running_thread == std::this_thread::get_id()) {
            bug("del_timer_sync from the timer's own callback (deadlock)");
        } else {
            if (in_timer)
                bug("del_timer_sync from a timer callback");
            t.wait([&] { return t->running != timer; }); // until its run ends
        }
    }
    // Searched after the wait, since the run that just ended may have put the timer back, as
    // led_perform_step does.
    for (auto it = t->pending.begin(); it != t->pending.end(); ++it)
        if (it->timer == timer) {
            t->pending.erase(it);
            return 1;
        }
    return 0;
}

int kstub_core_timer_pending(const void *timer) {
    auto t = Guarded<Time>::lock();
    for (const Pending &p : t->pending)
        if (p.timer == timer)
            return 1;
    return 0;
}

} // extern "C"
