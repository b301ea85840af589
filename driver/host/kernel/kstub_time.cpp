// Time and timers: jiffies and the nanosecond clock, the pending timers
// (timer_list and hrtimer alike) and the record of their runs.
#include "kstub_internal.h"

#include <atomic>
#include <set>
#include <thread>

using namespace kstub;

namespace {

// where the nanosecond clock starts: a module loads long after boot
constexpr unsigned long long kBootNs = 1000000000ull;

struct Pending {
    void *timer;
    bool hr; // an hrtimer: expires_ns, else expires in jiffies
    unsigned long expires;
    unsigned long long expires_ns;
    unsigned long long seq; // insertion order among equal expiries
};

struct Time {
    std::set<const void *> setup;    // timer_lists set up
    std::set<const void *> hr_setup; // hrtimers initialised
    std::vector<Pending> pending;
    unsigned long long seq = 0;
    void *running = nullptr;
    std::thread::id running_thread;
    std::vector<kstub_timer_run> runs;
    unsigned long long callbacks = 0;
    // the nanosecond clock, and the instant on it jiffies last moved at
    unsigned long long now_ns = kBootNs, tick_ns = kBootNs;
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

unsigned long long tick_length() {
    return 1000000000ull / unsigned(hz.load());
}

bool due(const Time &t, const Pending &p) {
    return p.hr ? p.expires_ns <= t.now_ns : long(jiffies_now() - p.expires) >= 0;
}

// Which of two due timers runs first: an hrtimer (the hard interrupt comes
// before the timer softirq), then the earlier expiry, then the one added
// first.
bool runs_before(const Pending &a, const Pending &b) {
    if (a.hr != b.hr)
        return a.hr;
    if (a.hr && a.expires_ns != b.expires_ns)
        return a.expires_ns < b.expires_ns;
    if (!a.hr && a.expires != b.expires)
        return long(a.expires - b.expires) < 0;
    return a.seq < b.seq;
}

bool is_pending(const Time &t, const void *timer) {
    for (const Pending &p : t.pending)
        if (p.timer == timer)
            return true;
    return false;
}

void dequeue(Time &t, const void *timer) {
    for (auto it = t.pending.begin(); it != t.pending.end(); ++it)
        if (it->timer == timer) {
            t.pending.erase(it);
            return;
        }
}

} // namespace

namespace kstub {

void reset_time() {
    auto t = Guarded<Time>::lock();
    if (t->running)
        bug("kstub_reset while a timer runs");
    t->setup.clear();
    t->hr_setup.clear();
    t->pending.clear();
    t->runs.clear();
    t->callbacks = 0;
    t->now_ns = t->tick_ns = kBootNs;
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

unsigned long long kstub_now_ns(void) {
    auto t = Guarded<Time>::lock();
    return t->now_ns;
}

void kstub_set_ns(unsigned long long ns) {
    auto t = Guarded<Time>::lock();
    if (ns < t->now_ns) {
        bug("kstub_set_ns back in time");
        return;
    }
    t->now_ns = ns;
}

size_t kstub_run_timers(void) {
    size_t runs = 0;
    for (;;) {
        auto t = Guarded<Time>::lock();
        auto next = t->pending.end();
        for (auto it = t->pending.begin(); it != t->pending.end(); ++it)
            if (due(*t, *it) && (next == t->pending.end() || runs_before(*it, *next)))
                next = it;
        if (next == t->pending.end())
            break;
        if (runs >= 1000000) {
            bug("timer storm: a callback keeps re-arming into the past");
            break;
        }
        const Pending p = *next;
        t->pending.erase(next);
        t->running = p.timer;
        t->running_thread = std::this_thread::get_id();
        t->callbacks++;
        const size_t run = t->runs.size();
        if (recording()) {
            const size_t first = gpio_store_count();
            t->runs.push_back(
                {p.expires, jiffies_now(), first, first, p.hr, p.expires_ns, t->now_ns});
        }
        t.unlock();

        bool restart = false;
        in_timer = true;
        in_hardirq = p.hr;
        if (p.hr)
            restart = kstub_kernel_hrtimer_fire(p.timer) != 0;
        else
            kstub_kernel_fire(p.timer);
        in_hardirq = false;
        in_timer = false;

        t.lock();
        if (run < t->runs.size())
            t->runs[run].end_store = gpio_store_count();
        // a restart queues it at the expiry the callback moved it to,
        // unless it was started again meanwhile
        if (restart && !is_pending(*t, p.timer))
            t->pending.push_back({p.timer, true, 0,
                                  (unsigned long long)kstub_kernel_hrtimer_expires(p.timer),
                                  t->seq++});
        t->running = nullptr;
        t.notify_all();
        runs++;
    }
    return runs;
}

size_t kstub_advance_ns(unsigned long long ns) {
    unsigned long long target;
    {
        auto t = Guarded<Time>::lock();
        target = t->now_ns + ns;
    }
    size_t runs = 0;
    for (;;) {
        {
            auto t = Guarded<Time>::lock();
            // the next instant something happens: an hrtimer's expiry or a
            // jiffy
            const unsigned long long tick = t->tick_ns + tick_length();
            unsigned long long next = tick;
            for (const Pending &p : t->pending)
                if (p.hr && p.expires_ns < next)
                    next = p.expires_ns;
            if (next > target) {
                t->now_ns = target;
                break;
            }
            if (next > t->now_ns)
                t->now_ns = next;
            if (t->now_ns >= tick) {
                t->tick_ns = tick;
                jiffies_set(jiffies_now() + 1);
            }
        }
        runs += kstub_run_timers();
    }
    return runs + kstub_run_timers();
}

size_t kstub_tick(unsigned long ticks) {
    unsigned long long span;
    {
        auto t = Guarded<Time>::lock();
        span = t->tick_ns + ticks * tick_length() - t->now_ns;
    }
    return kstub_advance_ns(span);
}

size_t kstub_timers_pending(void) {
    auto t = Guarded<Time>::lock();
    return t->pending.size();
}

unsigned long kstub_next_expiry(int *any) {
    auto t = Guarded<Time>::lock();
    unsigned long now = jiffies_now(), best = 0;
    bool found = false;
    for (const Pending &p : t->pending)
        if (!p.hr && (!found || long((p.expires - now) - (best - now)) < 0)) {
            best = p.expires;
            found = true;
        }
    if (any)
        *any = found;
    return best;
}

int kstub_next_hrtimer(unsigned long long *expires_ns) {
    auto t = Guarded<Time>::lock();
    bool found = false;
    unsigned long long best = 0;
    for (const Pending &p : t->pending)
        if (p.hr && (!found || p.expires_ns < best)) {
            best = p.expires_ns;
            found = true;
        }
    if (expires_ns)
        *expires_ns = best;
    return found;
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
    if (is_pending(*t, timer))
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
    if (is_pending(*t, timer)) {
        bug("add_timer of a timer already pending");
        return;
    }
    t->pending.push_back({timer, false, expires, 0, t->seq++});
}

// Until the timer's run in progress on another thread ends; a bug from
// its own callback, which would wait for ever.
static void wait_for_run(Guarded<Time>::Locked &t, void *timer, const char *call) {
    if (t->running == timer && t->running_thread == std::this_thread::get_id()) {
        bug(std::string(call) + " from the timer's own callback (deadlock)");
        return;
    }
    if (in_timer)
        bug(std::string(call) + " from a timer callback");
    t.wait([&] { return t->running != timer; });
}

int kstub_core_timer_del(void *timer, int sync) {
    auto t = Guarded<Time>::lock();
    if (sync)
        wait_for_run(t, timer, "del_timer_sync");
    const bool was = is_pending(*t, timer);
    dequeue(*t, timer);
    return was;
}

int kstub_core_timer_pending(const void *timer) {
    auto t = Guarded<Time>::lock();
    return is_pending(*t, timer);
}

void kstub_core_hrtimer_setup(void *timer) {
    auto t = Guarded<Time>::lock();
    if (is_pending(*t, timer) || t->running == timer)
        bug("hrtimer_init of an active hrtimer");
    t->hr_setup.insert(timer);
}

void kstub_core_hrtimer_add(void *timer, long long expires_ns) {
    auto t = Guarded<Time>::lock();
    if (!t->hr_setup.count(timer)) {
        bug("hrtimer_start of an hrtimer never initialised");
        return;
    }
    dequeue(*t, timer);
    t->pending.push_back(
        {timer, true, 0, expires_ns < 0 ? 0 : (unsigned long long)expires_ns, t->seq++});
}

int kstub_core_hrtimer_cancel(void *timer) {
    auto t = Guarded<Time>::lock();
    bool was = is_pending(*t, timer) || t->running == timer;
    dequeue(*t, timer);
    wait_for_run(t, timer, "hrtimer_cancel");
    // a callback that ended in a restart queued it again: off as well
    was |= is_pending(*t, timer);
    dequeue(*t, timer);
    return was;
}

int kstub_core_hrtimer_running(const void *timer) {
    auto t = Guarded<Time>::lock();
    return t->running == timer;
}

long long kstub_core_now_ns(void) {
    auto t = Guarded<Time>::lock();
    return (long long)t->now_ns;
}

} // extern "C"
