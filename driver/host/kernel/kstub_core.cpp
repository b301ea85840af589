// Book-keeping half of the kernel stand-in: register block, log, time,
// resources, semaphores, user memory and the bug list.  One lock guards it
// all; it is never held while module code (a timer callback) or an observer
// runs, so those may call back in.
#include "kstub_core.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Simulates the kernel services a GPIO driver module uses, with all their state in one State
// object that the entry points lock for themselves. Register stores, whether from mapped memory or
// from the GPIO library calls, meet in store_unlock, which updates the block and the line levels,
// records the store and then tells the observer. Timers wait in a list until kstub_run_timers
// finds them due against jiffies, which moves only when the control API moves it. Misuse by the
// module goes to the bug list and the call usually carries on, while resources stay on the books
// until released, for kstub_held_now to count. kstub_reset empties the books between runs.
constexpr int kEFAULT = 14, kEBUSY = 16, kEEXIST = 17, kEINTR = 4, kENOSPC = 28, kEINVAL = 22;
constexpr unsigned kMinorBits = 20;

struct Region {
    unsigned long long start, end; // end exclusive
    bool claimed;                  // by "another driver", not counted as held
};

struct Chrdev {
    unsigned from, count;
};

struct Cdev {
    void *cdev;
    unsigned dev, count;
};

struct Device {
    void *dev, *cls;
    unsigned devt;
    std::string name;
};

struct Pending {
    void *timer;
    unsigned long expires;
    unsigned long long seq; // insertion order among equal expiries
};

// Units taken are worked out as initial minus the live count. The holder is the last thread that
// took the semaphore, and up clears it.
struct Sem {
    int initial;
    std::thread::id holder;
};

struct LogEntry {
    int level;
    std::string text;
};

struct Fault {
    uintptr_t begin, end; // end exclusive
};

struct State {
    std::mutex mu;
    std::condition_variable cv; // semaphore and timer-sync waits

    // ioremap hands out pointers into this array, so the addresses the module uses are real ones,
    // which reg_index turns back into word indexes.
    alignas(8) uint32_t regs[KSTUB_GPIO_SIZE / 4] = {};
    uint32_t levels = 0;
    // A count rather than a flag, since the block may be mapped more than once; register access is
    // accepted while it is above zero.
    int mappings = 0;
    bool recording = true;
    std::vector<kstub_store> stores;
    kstub_store_fn store_fn = nullptr;
    void *store_ctx = nullptr;

    std::vector<LogEntry> log;
    kstub_log_fn log_fn = nullptr;
    void *log_ctx = nullptr;

    int fail[KSTUB_CALL_COUNT] = {};
    unsigned long calls[KSTUB_CALL_COUNT] = {};

    std::vector<Region> regions;
    std::vector<Chrdev> chrdevs;
    std::vector<Cdev> cdevs;
    std::set<void *> classes;
    std::vector<Device> devices;
    unsigned next_major = 240;

    // A timer stays in this set after it fires or is deleted, so it can be added again without a
    // new setup. Only a reset empties it.
    std::set<const void *> timers_setup;
    std::vector<Pending> pending;
    unsigned long long timer_seq = 0;
    // Non-null from just before a callback until just after it; kstub_core_timer_del waits on it
    // when asked to be synchronous.
    void *running = nullptr;
    std::thread::id running_thread;
    std::vector<kstub_timer_run> runs;

    // Keyed by the address of the module's own count, which remains the live value; the entry
    // holds just what is needed to check it.
    std::map<int *, Sem> sems;

    std::vector<Fault> faults;
    std::vector<kstub_user_access> accesses;

    // GPIO library: the pin controller's chip, its lines' consumers, and
    // which lines the module's descriptors hold
    bool pinctrl = false;
    std::map<unsigned, std::string> gpio_consumers;
    // Filled by kstub_core_gpio_request alone. A line taken with kstub_gpio_hold appears only
    // among the consumers, so it is busy but not counted as held by the module.
    std::map<void *, unsigned> gpio_descs;
    std::vector<const void *> gpio_tables;

    std::set<void *> files;
    std::set<void *> allocs;
    std::vector<std::string> bugs;
    std::vector<std::string> trace;
};

State &st() {
    static State s;
    return s;
}

// Per thread, so code on another thread is not blamed for sleeping while a callback happens to run
// here.
thread_local bool in_timer = false;

using Lock = std::unique_lock<std::mutex>;

// The caller must already hold s.mu, as with the other _locked helpers; the mutex is not
// recursive, so these must not lock it again.
void bug_locked(State &s, const std::string &text) {
    s.bugs.push_back(text);
    std::fprintf(stderr, "kstub: BUG: %s\n", text.c_str());
}

std::string vformat(const char *fmt, va_list ap) {
    // The measuring pass uses up its va_list, so it gets a copy and ap is left for the pass that
    // writes.
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    return out;
}

void trace_locked(State &s, std::string text) {
    if (s.recording)
        s.trace.push_back(std::move(text));
}

void trace_reg_locked(State &s, const char *op, size_t offset) {
    if (!s.recording)
        return;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%s 0x%02zx", op, offset);
    s.trace.emplace_back(buf);
}

int held_sems_locked(const State &s) {
    int held = 0;
    // A semaphore set up with 1 and now at 0 adds one held unit. The max keeps a count raised
    // above its initial value from cancelling units held elsewhere.
    for (const auto &[count, sem] : s.sems)
        held += std::max(0, sem.initial - *count);
    return held;
}

// records [first, first + max) of a list, as the control API hands them out
template <class T>
size_t copy_records(const std::vector<T> &list, T *out, size_t first, size_t max) {
    // With 5 records, first 2 and max 10, this copies records 2 to 4 and returns 3. A first past
    // the end returns 0 and leaves out untouched.
    size_t n = 0;
    for (size_t i = first; i < list.size() && n < max; i++)
        out[n++] = list[i];
    return n;
}

long copy_out(const std::string &text, char *buf, size_t size) {
    // At most size - 1 characters are copied to leave room for the NUL. The result is the full
    // length regardless, so a result of size or more means the text was cut; a null buf just asks
    // for the length.
    if (buf && size) {
        size_t n = std::min(text.size(), size - 1);
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return long(text.size());
}

// Register block address check: a mapping must be live and the word inside.
bool reg_index(State &s, const volatile void *addr, const char *op, size_t *index) {
    auto base = reinterpret_cast<uintptr_t>(s.regs);
    auto a = reinterpret_cast<uintptr_t>(addr);
    // The lower bound is tested first so that a - base cannot wrap. Adding 4 demands that the
    // whole word fits, so the last offset accepted is KSTUB_GPIO_SIZE - 4, and the remainder test
    // rejects unaligned addresses.
    if (a < base || a - base + 4 > KSTUB_GPIO_SIZE || (a - base) % 4) {
        bug_locked(s, std::string(op) + " outside the register block");
        return false;
    }
    // The array exists for the whole run, so a pointer kept after iounmap would still work; this
    // check is what exposes such use.
    if (!s.mappings) {
        bug_locked(s, std::string(op) + " of the register block while unmapped");
        return false;
    }
    *index = (a - base) / 4;
    return true;
}

bool user_faults(const State &s, uintptr_t a, size_t n) {
    if (a < 4096)
        return true; // NULL page: never user memory
    // A range that would wrap past the top of the address space is cut off at the highest address,
    // so the overlap test below still works.
    uintptr_t end = a + n < a ? UINTPTR_MAX : a + n;
    for (const Fault &f : s.faults)
        if (a < f.end && f.begin < end)
            return true;
    return false;
}

// One user-memory access; returns the bytes not copied.
size_t user_copy(void *kbuf, const void *ubuf, size_t n, bool to_user) {
    State &s = st();
    Lock l(s.mu);
    if (in_timer)
        bug_locked(s, "user memory access from a timer callback");
    auto a = reinterpret_cast<uintptr_t>(ubuf);
    size_t done = 0;
    // Going byte by byte finds the exact place of the fault. With n 10 and a fault range starting
    // at byte 6, six bytes are copied and 4 is returned.
    while (done < n && !user_faults(s, a + done, 1))
        done++;
    // The record keeps the length asked for, not the length copied, along with whether it faulted
    // and whether any semaphore was held at that moment.
    if (s.recording)
        s.accesses.push_back({ubuf, n, to_user, done<n, held_sems_locked(s)> 0});
    if (to_user)
        std::memcpy(const_cast<void *>(ubuf), kbuf, done);
    else
        std::memcpy(kbuf, ubuf, done);
    return n - done;
}

} // namespace

extern "C" {

// Read by module code directly, without the lock; volatile makes each read fetch the current
// value.
volatile unsigned long jiffies;

// ---- control API: reset, registers --------------------------------------

void kstub_reset(void) {
    State &s = st();
    Lock l(s.mu);
    if (s.running)
        bug_locked(s, "kstub_reset while a timer runs");
    // Memory the module still holds from kstub_core_alloc is released here, so its pointers must
    // not be used after a reset.
    for (void *p : s.allocs)
        std::free(p);
    s.allocs.clear();
    std::memset(s.regs, 0, sizeof s.regs);
    s.levels = 0;
    s.mappings = 0;
    s.recording = true;
    s.stores.clear();
    s.store_fn = nullptr;
    s.log.clear();
    s.log_fn = nullptr;
    std::fill(std::begin(s.fail), std::end(s.fail), 0);
    std::fill(std::begin(s.calls), std::end(s.calls), 0);
    s.regions.clear();
    s.chrdevs.clear();
    s.cdevs.clear();
    s.classes.clear();
    s.devices.clear();
    s.next_major = 240;
    s.timers_setup.clear();
    s.pending.clear();
    s.runs.clear();
    s.sems.clear();
    s.faults.clear();
    s.accesses.clear();
    s.pinctrl = false;
    s.gpio_consumers.clear();
    s.gpio_descs.clear();
    s.gpio_tables.clear();
    s.files.clear();
    s.bugs.clear();
    s.trace.clear();
    jiffies = 0;
}

void *kstub_regs(void) {
    return st().regs;
}

uint32_t kstub_reg(unsigned int offset) {
    State &s = st();
    Lock l(s.mu);
    // The offset is rounded down to its word, so 4 to 7 all read word 1. An offset outside the
    // block reads as 0 and is not reported as a bug.
    return offset / 4 < KSTUB_GPIO_SIZE / 4 ? s.regs[offset / 4] : 0;
}

// Changes the word behind the module's back: unlike store_unlock it leaves the levels, the trace,
// the store list and the observer alone.
void kstub_set_reg(unsigned int offset, uint32_t value) {
    State &s = st();
    Lock l(s.mu);
    if (offset / 4 < KSTUB_GPIO_SIZE / 4)
        s.regs[offset / 4] = value;
}

uint32_t kstub_gpio_levels(void) {
    State &s = st();
    Lock l(s.mu);
    return s.levels;
}

int kstub_gpio_mapped(void) {
    State &s = st();
    Lock l(s.mu);
    return s.mappings > 0;
}

size_t kstub_store_count(void) {
    State &s = st();
    Lock l(s.mu);
    return s.stores.size();
}

size_t kstub_stores(struct kstub_store *out, size_t first, size_t max) {
    State &s = st();
    Lock l(s.mu);
    return copy_records(s.stores, out, first, max);
}

void kstub_clear_stores(void) {
    State &s = st();
    Lock l(s.mu);
    s.stores.clear();
}

void kstub_set_recording(int on) {
    State &s = st();
    Lock l(s.mu);
    s.recording = on != 0;
}

void kstub_set_store_observer(kstub_store_fn fn, void *ctx) {
    State &s = st();
    Lock l(s.mu);
    s.store_fn = fn;
    s.store_ctx = ctx;
}

void *ioremap(unsigned long long phys, size_t size) {
    // The trace and the failure switch take the lock themselves, so both must come before this
    // function locks it.
    kstub_core_trace("ioremap");
    if (kstub_core_enter(KSTUB_IOREMAP))
        return nullptr;
    State &s = st();
    Lock l(s.mu);
    if (phys < KSTUB_GPIO_PHYS || size == 0 || phys + size > KSTUB_GPIO_PHYS + KSTUB_GPIO_SIZE) {
        bug_locked(s, "ioremap of a range the stand-in has no device for");
        return nullptr;
    }
    s.mappings++;
    // The offset into the block is kept: a request starting 8 bytes past KSTUB_GPIO_PHYS gets a
    // pointer to byte 8 of regs.
    return reinterpret_cast<char *>(s.regs) + (phys - KSTUB_GPIO_PHYS);
}

void iounmap(volatile void *addr) {
    State &s = st();
    Lock l(s.mu);
    auto base = reinterpret_cast<uintptr_t>(s.regs);
    auto a = reinterpret_cast<uintptr_t>(addr);
    trace_locked(s, "iounmap");
    // Only the number of mappings is kept, so any address inside the block ends one of them.
    if (!s.mappings || a < base || a >= base + KSTUB_GPIO_SIZE)
        bug_locked(s, "iounmap of an address that is not mapped");
    else
        s.mappings--;
}

unsigned int kstub_mmio_read32(const volatile void *addr) {
    State &s = st();
    Lock l(s.mu);
    size_t i;
    if (!reg_index(s, addr, "load", &i))
        return 0;
    // reg_index yields a word index; times 4 it is the byte offset again, the form used in the
    // trace.
    trace_reg_locked(s, "readl", i * 4);
    return s.regs[i];
}

// One store to the block, by the module or by the pin controller's chip;
// drops the lock to tell the observer.
static void store_unlock(State &s, Lock &l, const char *op, unsigned offset, uint32_t value) {
    // The lock must be held on entry and is released on return, so a caller that goes on using the
    // state has to lock again.
    s.regs[offset / 4] = value;
    // In both registers a 1 bit acts on its line and a 0 bit leaves it alone. With levels at 5,
    // storing 1 to the clear register leaves 4.
    if (offset == KSTUB_GPSET0)
        s.levels |= value;
    else if (offset == KSTUB_GPCLR0)
        s.levels &= ~value;
    // Rewritten after every store, which also undoes a store aimed at the level register itself.
    s.regs[KSTUB_GPLEV0 / 4] = s.levels;
    trace_reg_locked(s, op, offset);
    if (s.recording)
        s.stores.push_back({offset, value});
    // Function and context are copied while locked so they match, then the call is made unlocked:
    // an observer that reads registers through the control API would otherwise deadlock.
    kstub_store_fn fn = s.store_fn;
    void *ctx = s.store_ctx;
    l.unlock();
    if (fn)
        fn(ctx, offset, value);
}

void kstub_mmio_write32(unsigned int value, volatile void *addr) {
    State &s = st();
    Lock l(s.mu);
    size_t i;
    if (!reg_index(s, addr, "store", &i))
        return;
    store_unlock(s, l, "writel", unsigned(i * 4), value);
}

// ---- time ----------------------------------------------------------------

unsigned long kstub_jiffies(void) {
    return jiffies;
}

void kstub_set_jiffies(unsigned long j) {
    State &s = st();
    Lock l(s.mu);
    jiffies = j;
}

// Fires due timers one at a time, earliest expiry first, and searches the list afresh after each
// callback, because a callback may add or delete timers. It stops when nothing is due at the
// current jiffies.
size_t kstub_run_timers(void) {
    State &s = st();
    size_t runs = 0;
    for (;;) {
        Lock l(s.mu);
        unsigned long now = jiffies;
        auto due = s.pending.end();
        for (auto it = s.pending.begin(); it != s.pending.end(); ++it) {
            // The signed difference keeps the order right when jiffies wraps: with now at 2 and an
            // expiry 3 ticks earlier, just below the wrap, the result is 3 and the timer counts as
            // due.
            if (long(now - it->expires) < 0)
                continue;
            if (due == s.pending.end() || long(it->expires - due->expires) < 0 ||
                (it->expires == due->expires && it->seq < due->seq))
                due = it;
        }
        if (due == s.pending.end())
            break;
        // A callback that re-arms itself for a time already reached would keep this loop going for
        // ever, so it gives up after a million runs.
        if (runs >= 1000000) {
            bug_locked(s, "timer storm: a callback keeps re-arming into the past");
            break;
        }
        Pending p = *due;
        // Taken off the list before the callback runs, so that the callback can re-arm its own
        // timer; kstub_core_timer_add refuses one that is still pending.
        s.pending.erase(due);
        s.running = p.timer;
        s.running_thread = std::this_thread::get_id();
        // An index is kept rather than a pointer, since the list may be reallocated or cleared
        // while the lock is off.
        size_t run = s.runs.size();
        // Both store positions start out equal; the second is moved after the callback, so the
        // pair brackets the stores recorded during this run.
        if (s.recording)
            s.runs.push_back({p.expires, now, s.stores.size(), s.stores.size()});
        l.unlock();

        in_timer = true;
        kstub_kernel_fire(p.timer);
        in_timer = false;

        l.lock();
        // No record exists if recording was off when the run began, or if the list was cleared
        // meanwhile.
        if (run < s.runs.size())
            s.runs[run].end_store = s.stores.size();
        s.running = nullptr;
        // Wakes a thread waiting in kstub_core_timer_del for this callback to end.
        s.cv.notify_all();
        runs++;
    }
    return runs;
}

size_t kstub_tick(unsigned long ticks) {
    size_t runs = 0;
    // Time moves one jiffy at a time so that each timer sees its own expiry as now: with timers 1
    // and 3 ticks ahead, ticking 3 fires them at different jiffies, where one jump would run both
    // at the last.
    for (unsigned long i = 0; i < ticks; i++) {
        {
            // The inner scope drops the lock before kstub_run_timers, which takes it itself.
            Lock l(st().mu);
            jiffies = jiffies + 1;
        }
        runs += kstub_run_timers();
    }
    return runs;
}

size_t kstub_timers_pending(void) {
    State &s = st();
    Lock l(s.mu);
    return s.pending.size();
}

unsigned long kstub_next_expiry(int *any) {
    State &s = st();
    Lock l(s.mu);
    unsigned long now = jiffies, best = 0;
    bool found = false;
    // Distances from now are compared as signed numbers, so wrapping does no harm and an overdue
    // timer wins: with now 100, an expiry of 98 (-2) comes before 105 (+5).
    for (const Pending &p : s.pending)
        if (!found || long((p.expires - now) - (best - now)) < 0) {
            best = p.expires;
            found = true;
        }
    if (any)
        *any = found;
    // With nothing pending this is 0, which could also be a real expiry; the any flag tells the
    // two apart.
    return best;
}

size_t kstub_timer_run_count(void) {
    State &s = st();
    Lock l(s.mu);
    return s.runs.size();
}

size_t kstub_timer_runs(struct kstub_timer_run *out, size_t first, size_t max) {
    State &s = st();
    Lock l(s.mu);
    return copy_records(s.runs, out, first, max);
}

// ---- log -----------------------------------------------------------------

int printk(const char *fmt, ...) {
    int level = -1;
    bool cont = false;
    // A level prefix is byte 1 and one more character: '0' to '7' give the level and 'c' marks a
    // continuation. Any other character is skipped too and leaves the level at its default.
    if (fmt[0] == '\001' && fmt[1]) {
        if (fmt[1] >= '0' && fmt[1] <= '7')
            level = fmt[1] - '0';
        else if (fmt[1] == 'c')
            cont = true;
        fmt += 2;
    }
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);

    State &s = st();
    Lock l(s.mu);
    trace_locked(s, "printk");
    // A continuation is added to the last entry only while that entry has text and its line is
    // still open. After a newline, or with an empty log, it starts an entry of its own.
    bool joined =
        cont && !s.log.empty() && !s.log.back().text.empty() && s.log.back().text.back() != '\n';
    if (joined) {
        s.log.back().text += text;
        level = s.log.back().level;
    } else {
        if (level < 0)
            level = 4; // MESSAGE_LOGLEVEL_DEFAULT
        s.log.push_back({level, text});
    }
    // The observer gets just the new piece, with the level of the entry it joined, and runs
    // unlocked so that it may call back in.
    kstub_log_fn fn = s.log_fn;
    void *ctx = s.log_ctx;
    l.unlock();
    if (fn)
        fn(ctx, level, text.c_str());
    return int(text.size());
}

size_t kstub_log_count(void) {
    State &s = st();
    Lock l(s.mu);
    return s.log.size();
}

int kstub_log_level(size_t i) {
    State &s = st();
    Lock l(s.mu);
    return i < s.log.size() ? s.log[i].level : -1;
}

long kstub_log_text(size_t i, char *buf, size_t size) {
    State &s = st();
    Lock l(s.mu);
    return i < s.log.size() ? copy_out(s.log[i].text, buf, size) : -1;
}

void kstub_clear_log(void) {
    State &s = st();
    Lock l(s.mu);
    s.log.clear();
}

void kstub_set_log_observer(kstub_log_fn fn, void *ctx) {
    State &s = st();
    Lock l(s.mu);
    s.log_fn = fn;
    s.log_ctx = ctx;
}

// ---- failure switches, accounting, bugs ----------------------------------

void kstub_fail(enum kstub_call call, int err) {
    State &s = st();
    Lock l(s.mu);
    // Anything but a negative err turns the switch off. Once set, it fails every later call until
    // it is cleared or reset.
    if (call >= 0 && call < KSTUB_CALL_COUNT)
        s.fail[call] = err < 0 ? err : 0;
}

void kstub_clear_failures(void) {
    State &s = st();
    Lock l(s.mu);
    std::fill(std::begin(s.fail), std::end(s.fail), 0);
}

unsigned long kstub_calls(enum kstub_call call) {
    State &s = st();
    Lock l(s.mu);
    return call >= 0 && call < KSTUB_CALL_COUNT ? s.calls[call] : 0;
}

int kstub_core_enter(enum kstub_call call) {
    State &s = st();
    Lock l(s.mu);
    // Failed calls are counted too, since the count goes up before the switch is looked at.
    s.calls[call]++;
    return s.fail[call];
}

struct kstub_held kstub_held_now(void) {
    State &s = st();
    Lock l(s.mu);
    kstub_held h = {};
    // Regions claimed for another driver are left out, so they do not show up as something the
    // module failed to release.
    h.mem_regions = int(std::count_if(s.regions.begin(), s.regions.end(),
                                      [](const Region &r) { return !r.claimed; }));
    h.mappings = s.mappings;
    h.chrdev_regions = int(s.chrdevs.size());
    h.cdevs = int(s.cdevs.size());
    h.classes = int(s.classes.size());
    h.devices = int(s.devices.size());
    h.timers = int(s.pending.size());
    h.semaphores = held_sems_locked(s);
    h.files = int(s.files.size());
    h.gpio_lines = int(s.gpio_descs.size());
    h.gpio_tables = int(s.gpio_tables.size());
    return h;
}

int kstub_nothing_held(void) {
    kstub_held h = kstub_held_now();
    return !(h.mem_regions || h.mappings || h.chrdev_regions || h.cdevs || h.classes || h.devices ||
             h.timers || h.semaphores || h.files || h.gpio_lines || h.gpio_tables);
}

static int region_add(unsigned long long start, unsigned long long n, bool claimed) {
    State &s = st();
    Lock l(s.mu);
    // Ends are exclusive, so neighbours do not clash: after 0 to 16, a request for 16 to 32 is
    // accepted and one for 8 to 24 is busy.
    unsigned long long end = start + n;
    for (const Region &r : s.regions)
        if (start < r.end && r.start < end)
            return -kEBUSY;
    s.regions.push_back({start, end, claimed});
    return 0;
}

int kstub_claim_region(unsigned long start, unsigned long n) {
    return region_add(start, n, true);
}

void kstub_unclaim_region(unsigned long start, unsigned long n) {
    State &s = st();
    Lock l(s.mu);
    unsigned long long end = start + n;
    // Every claimed region that overlaps the range goes as a whole, even if it only partly lies
    // inside. Regions requested by the module stay.
    s.regions.erase(std::remove_if(s.regions.begin(), s.regions.end(),
                                   [&](const Region &r) {
                                       return r.claimed && start < r.end && r.start < end;
                                   }),
                    s.regions.end());
}

// ---- GPIO library ----------------------------------------------------------

void kstub_bind_pinctrl(int on) {
    bool bind = on != 0;
    {
        // This block ends before the region is claimed or unclaimed below, because those calls
        // take the same lock.
        State &s = st();
        Lock l(s.mu);
        // Binding twice must do nothing, or the register range would be claimed again.
        if (s.pinctrl == bind)
            return;
        if (!bind && !s.gpio_descs.empty())
            bug_locked(s, "pin controller unbound while its lines are held");
        s.pinctrl = bind;
        if (!bind)
            s.gpio_consumers.clear();
    }
    if (bind)
        kstub_claim_region(KSTUB_GPIO_PHYS, KSTUB_GPIO_SIZE);
    else
        kstub_unclaim_region(KSTUB_GPIO_PHYS, KSTUB_GPIO_SIZE);
}

int kstub_gpio_hold(unsigned int line, const char *consumer) {
    State &s = st();
    Lock l(s.mu);
    // A null consumer gives the line up, and this works whether or not the pin controller is
    // bound.
    if (!consumer) {
        s.gpio_consumers.erase(line);
        return 0;
    }
    if (!s.pinctrl || line >= KSTUB_PINCTRL_NGPIO)
        return -kEINVAL;
    if (s.gpio_consumers.count(line))
        return -kEBUSY;
    s.gpio_consumers[line] = consumer;
    return 0;
}

long kstub_gpio_consumer(unsigned int line, char *buf, size_t size) {
    State &s = st();
    Lock l(s.mu);
    auto it = s.gpio_consumers.find(line);
    return it == s.gpio_consumers.end() ? -1 : copy_out(it->second, buf, size);
}

void kstub_core_gpio_table_add(const void *table) {
    State &s = st();
    Lock l(s.mu);
    if (std::find(s.gpio_tables.begin(), s.gpio_tables.end(), table) != s.gpio_tables.end())
        bug_locked(s, "gpiod_add_lookup_table of a table already added");
    else
        s.gpio_tables.push_back(table);
}

int kstub_core_gpio_table_del(const void *table) {
    State &s = st();
    Lock l(s.mu);
    auto it = std::find(s.gpio_tables.begin(), s.gpio_tables.end(), table);
    // Only the return value tells of an unknown table; no bug is recorded here, so reporting it is
    // left to the caller.
    if (it == s.gpio_tables.end())
        return -1;
    s.gpio_tables.erase(it);
    return 0;
}

const void *kstub_core_gpio_table_at(size_t i) {
    State &s = st();
    Lock l(s.mu);
    return i < s.gpio_tables.size() ? s.gpio_tables[i] : nullptr;
}

int kstub_core_gpio_chip(const char *label, unsigned int *ngpio) {
    State &s = st();
    Lock l(s.mu);
    if (!s.pinctrl || std::strcmp(label, KSTUB_PINCTRL_CHIP) != 0)
        return 0;
    *ngpio = KSTUB_PINCTRL_NGPIO;
    return 1;
}

int kstub_core_gpio_request(void *desc, unsigned int hwnum, const char *label) {
    State &s = st();
    Lock l(s.mu);
    // The consumer map covers lines held by others as well as the module's own, so either kind
    // makes the line busy.
    if (s.gpio_consumers.count(hwnum))
        return -kEBUSY;
    s.gpio_consumers[hwnum] = label;
    s.gpio_descs[desc] = hwnum;
    return 0;
}

// The chip's read-modify-write of a line's function select (0 input,
// 1 output); drops the lock, as store_unlock does.
static void fsel_store_unlock(State &s, Lock &l, unsigned hwnum, uint32_t mode) {
    unsigned offset = hwnum / 10 * 4, shift = hwnum % 10 * 3;
    trace_reg_locked(s, "pinctrl readl", offset);
    store_unlock(s, l, "pinctrl writel", offset,
                 (s.regs[offset / 4] & ~(7u << shift)) | mode << shift);
}

// The pin controller turns a freed line back into an input, as
// pinctrl-bcm2835 does: the line is then held low only by its pull.
int kstub_core_gpio_free(void *desc) {
    State &s = st();
    Lock l(s.mu);
    auto it = s.gpio_descs.find(desc);
    if (it == s.gpio_descs.end())
        return -1;
    unsigned hwnum = it->second;
    s.gpio_consumers.erase(hwnum);
    s.gpio_descs.erase(it);
    // Lines from 30 up leave the books without a register store. For the others the lock is
    // already released on return.
    if (hwnum < 30)
        fsel_store_unlock(s, l, hwnum, 0);
    return 0;
}

// The chip has its own mapping of the block: no module mapping is needed.
static bool gpio_line_usable(State &s, void *desc, unsigned hwnum, const char *op) {
    if (!s.gpio_descs.count(desc)) {
        bug_locked(s, std::string(op) + " of a line not held");
        return false;
    }
    if (hwnum >= 32) {
        bug_locked(s, std::string(op) + ": the stand-in switches lines 0..31 only");
        return false;
    }
    return true;
}

void kstub_core_gpio_output(void *desc, unsigned int hwnum, int value) {
    State &s = st();
    Lock l(s.mu);
    if (!gpio_line_usable(s, desc, hwnum, "direction_output"))
        return;
    // The level is stored before the line becomes an output, so it never drives a stale level in
    // between.
    store_unlock(s, l, "pinctrl writel", value ? KSTUB_GPSET0 : KSTUB_GPCLR0, 1u << hwnum);
    // store_unlock has dropped the lock, and the function select update below needs it held. An
    // observer may have run in the meantime.
    l.lock();
    fsel_store_unlock(s, l, hwnum, 1);
}

void kstub_core_gpio_set(void *desc, unsigned int hwnum, int value) {
    State &s = st();
    Lock l(s.mu);
    if (!gpio_line_usable(s, desc, hwnum, "gpiod_set_value"))
        return;
    store_unlock(s, l, "pinctrl writel", value ? KSTUB_GPSET0 : KSTUB_GPCLR0, 1u << hwnum);
}

size_t kstub_bug_count(void) {
    State &s = st();
    Lock l(s.mu);
    return s.bugs.size();
}

long kstub_bug_text(size_t i, char *buf, size_t size) {
    State &s = st();
    Lock l(s.mu);
    return i < s.bugs.size() ? copy_out(s.bugs[i], buf, size) : -1;
}

void kstub_report_bug(const char *text) {
    State &s = st();
    Lock l(s.mu);
    bug_locked(s, text);
}

void kstub_core_bug(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    // The text is complete before the lock is taken, inside kstub_report_bug.
    kstub_report_bug(text.c_str());
}

void kstub_core_trace(const char *fmt, ...) {
    State &s = st();
    Lock l(s.mu);
    // Checked first, so nothing is formatted while recording is off.
    if (!s.recording)
        return;
    va_list ap;
    va_start(ap, fmt);
    s.trace.push_back(vformat(fmt, ap));
    va_end(ap);
}

size_t kstub_trace_count(void) {
    State &s = st();
    Lock l(s.mu);
    return s.trace.size();
}

long kstub_trace_text(size_t i, char *buf, size_t size) {
    State &s = st();
    Lock l(s.mu);
    return i < s.trace.size() ? copy_out(s.trace[i], buf, size) : -1;
}

void kstub_clear_trace(void) {
    State &s = st();
    Lock l(s.mu);
    s.trace.clear();
}

void kstub_core_might_sleep(const char *what) {
    if (in_timer)
        kstub_core_bug("%s may sleep, called from a timer callback", what);
}

void *kstub_core_alloc(size_t size) {
    // The memory comes zeroed, and a size of 0 still yields a distinct pointer. Running out of
    // memory aborts, so callers never get null from here.
    void *p = std::calloc(1, size ? size : 1);
    if (!p)
        std::abort();
    State &s = st();
    Lock l(s.mu);
    s.allocs.insert(p);
    return p;
}

void kstub_core_free(void *p) {
    if (!p)
        return;
    State &s = st();
    Lock l(s.mu);
    // Freed only if it is on the books, so a pointer that a reset has already released is left
    // alone.
    if (s.allocs.erase(p))
        std::free(p);
}

void kstub_core_vformat(char *buf, size_t size, const char *fmt, va_list ap) {
    std::vsnprintf(buf, size, fmt, ap);
}

// ---- resources -----------------------------------------------------------

int kstub_core_region_request(unsigned long long start, unsigned long long n) {
    return region_add(start, n, false);
}

void kstub_core_region_release(unsigned long long start, unsigned long long n) {
    State &s = st();
    Lock l(s.mu);
    // The release must match a request exactly in start and length; giving back part of a region
    // is reported as a bug and frees nothing.
    for (auto it = s.regions.begin(); it != s.regions.end(); ++it)
        if (!it->claimed && it->start == start && it->end == start + n) {
            s.regions.erase(it);
            return;
        }
    bug_locked(s, "release_mem_region of a range that is not held");
}

static bool chrdev_busy(const State &s, unsigned from, unsigned count) {
    // Compares half-open ranges of device numbers, so two drivers may share a major as long as
    // their minors do not overlap.
    for (const Chrdev &c : s.chrdevs)
        if (from < c.from + c.count && c.from < from + count)
            return true;
    return false;
}

int kstub_core_chrdev_alloc(unsigned int baseminor, unsigned int count, unsigned int *dev) {
    State &s = st();
    Lock l(s.mu);
    // Tries majors from 240 downwards and takes the first whose minors are free: with 240 in use
    // over the same minors, the result is in 239. The major sits above the 20 minor bits.
    for (unsigned major = s.next_major; major > 0; major--) {
        unsigned from = (major << kMinorBits) | baseminor;
        if (!chrdev_busy(s, from, count)) {
            s.chrdevs.push_back({from, count});
            *dev = from;
            return 0;
        }
    }
    return -kENOSPC;
}

int kstub_core_chrdev_register(unsigned int from, unsigned int count) {
    State &s = st();
    Lock l(s.mu);
    if (chrdev_busy(s, from, count))
        return -kEBUSY;
    s.chrdevs.push_back({from, count});
    return 0;
}

void kstub_core_chrdev_unregister(unsigned int from, unsigned int count) {
    State &s = st();
    Lock l(s.mu);
    // Both the first number and the count must be those registered, or the range stays on the
    // books and a bug is recorded.
    for (auto it = s.chrdevs.begin(); it != s.chrdevs.end(); ++it)
        if (it->from == from && it->count == count) {
            s.chrdevs.erase(it);
            return;
        }
    bug_locked(s, "unregister_chrdev_region of numbers that are not registered");
}

void kstub_core_cdev_add(void *cdev, unsigned int dev, unsigned int count) {
    State &s = st();
    Lock l(s.mu);
    for (const Cdev &c : s.cdevs)
        if (c.cdev == cdev) {
            bug_locked(s, "cdev_add of a cdev already added");
            return;
        }
    s.cdevs.push_back({cdev, dev, count});
}

int kstub_core_cdev_del(void *cdev) {
    State &s = st();
    Lock l(s.mu);
    for (auto it = s.cdevs.begin(); it != s.cdevs.end(); ++it)
        if (it->cdev == cdev) {
            s.cdevs.erase(it);
            return 0;
        }
    bug_locked(s, "cdev_del of a cdev that was not added");
    return -1;
}

void *kstub_core_cdev_lookup(unsigned int dev) {
    State &s = st();
    Lock l(s.mu);
    // A cdev answers for its whole range: added at number D with count 4, it is found for D to D +
    // 3 and not for D + 4.
    for (const Cdev &c : s.cdevs)
        if (dev >= c.dev && dev < c.dev + c.count)
            return c.cdev;
    return nullptr;
}

void kstub_core_class_add(void *cls) {
    State &s = st();
    Lock l(s.mu);
    s.classes.insert(cls);
}

int kstub_core_class_del(void *cls) {
    State &s = st();
    Lock l(s.mu);
    if (!s.classes.erase(cls)) {
        bug_locked(s, "class_destroy of a class that does not exist");
        return -1;
    }
    // The class is already gone at this point. Devices left in it are reported one by one but stay
    // in the list, and the call still succeeds.
    for (const Device &d : s.devices)
        if (d.cls == cls)
            bug_locked(s, "class_destroy while device " + d.name + " is still in it");
    return 0;
}

int kstub_core_device_add(void *dev, void *cls, unsigned int devt, const char *name) {
    State &s = st();
    Lock l(s.mu);
    // Reported only; the device is still added unless its name is taken.
    if (!s.classes.count(cls))
        bug_locked(s, "device_create in a class that does not exist");
    // Names must be unique over all classes, because kstub_core_node finds a device by its name
    // alone.
    for (const Device &d : s.devices)
        if (d.name == name)
            return -kEEXIST;
    s.devices.push_back({dev, cls, devt, name});
    return 0;
}

void *kstub_core_device_remove(void *cls, unsigned int devt) {
    State &s = st();
    Lock l(s.mu);
    for (auto it = s.devices.begin(); it != s.devices.end(); ++it)
        if (it->cls == cls && it->devt == devt) {
            // The pointer is handed back so that the caller can dispose of the object; the books
            // never free it. Null means no such device.
            void *dev = it->dev;
            s.devices.erase(it);
            return dev;
        }
    return nullptr;
}

void *kstub_core_node(const char *name, unsigned int *devt) {
    State &s = st();
    Lock l(s.mu);
    for (const Device &d : s.devices)
        if (d.name == name) {
            if (devt)
                *devt = d.devt;
            return d.dev;
        }
    return nullptr;
}

int kstub_node(const char *name, unsigned int *devno) {
    return kstub_core_node(name, devno) != nullptr;
}

// ---- timers --------------------------------------------------------------

void kstub_core_timer_setup(void *timer) {
    State &s = st();
    Lock l(s.mu);
    // Setting up a pending timer is recorded as a bug, but the setup goes through and the pending
    // entry stays.
    for (const Pending &p : s.pending)
        if (p.timer == timer)
            bug_locked(s, "timer_setup of a pending timer");
    s.timers_setup.insert(timer);
}

int kstub_core_timer_is_setup(const void *timer) {
    State &s = st();
    Lock l(s.mu);
    return s.timers_setup.count(timer) != 0;
}

void kstub_core_timer_add(void *timer, unsigned long expires) {
    State &s = st();
    Lock l(s.mu);
    if (!s.timers_setup.count(timer)) {
        bug_locked(s, "add_timer of a timer never set up");
        return;
    }
    for (const Pending &p : s.pending)
        if (p.timer == timer) {
            bug_locked(s, "add_timer of a timer already pending");
            return;
        }
    // The running number decides the order among equal expiries, so timers added first also fire
    // first.
    s.pending.push_back({timer, expires, s.timer_seq++});
}

int kstub_core_timer_del(void *timer, int sync) {
    State &s = st();
    Lock l(s.mu);
    if (sync) {
        // Waiting here would never end, as the callback would be waiting for itself. The bug is
        // recorded and the timer is still taken off the list.
        if (s.running == timer && s.running_thread == std::this_thread::get_id()) {
            bug_locked(s, "del_timer_sync from the timer's own callback (deadlock)");
        } else {
            if (in_timer)
                bug_locked(s, "del_timer_sync from a timer callback");
            // The wait comes before the removal because the callback may re-arm the timer as its
            // last act; searching afterwards catches that. The wait lets go of the lock, which the
            // finishing callback needs.
            s.cv.wait(l, [&] { return s.running != timer; });
        }
    }
    for (auto it = s.pending.begin(); it != s.pending.end(); ++it)
        if (it->timer == timer) {
            s.pending.erase(it);
            return 1;
        }
    return 0;
}

int kstub_core_timer_pending(const void *timer) {
    State &s = st();
    Lock l(s.mu);
    for (const Pending &p : s.pending)
        if (p.timer == timer)
            return 1;
    return 0;
}

// ---- semaphores ----------------------------------------------------------

void kstub_core_sem_init(int *count, int val) {
    State &s = st();
    Lock l(s.mu);
    *count = val;
    // Initialising again replaces the entry, so the new value becomes the base for counting held
    // units and the holder is forgotten.
    s.sems[count] = {val, {}};
}

// Mode 0 is the plain down, which reports success even after misuse; mode 1 is the interruptible
// one, with its own failure switch and -EINTR on misuse; mode 2 only tries, and returns 1 instead
// of waiting.
int kstub_core_down(int *count, int mode) {
    State &s = st();
    Lock l(s.mu);
    auto it = s.sems.find(count);
    if (it == s.sems.end()) {
        bug_locked(s, "down on a semaphore never initialised");
        return mode == 0 ? 0 : -kEINTR;
    }
    if (mode != 2 && in_timer)
        bug_locked(s, "down may sleep, called from a timer callback");
    if (mode == 1) {
        // Counts and checks the switch by hand, because kstub_core_enter would lock the mutex
        // already held here. An injected failure leaves the semaphore untouched.
        s.calls[KSTUB_DOWN_INTERRUPTIBLE]++;
        if (s.fail[KSTUB_DOWN_INTERRUPTIBLE])
            return s.fail[KSTUB_DOWN_INTERRUPTIBLE];
    }
    if (*count <= 0) {
        if (mode == 2)
            return 1;
        // Checked only for an initial count of 1. With more units one thread may hold several
        // while another can still raise the count, so waiting is not proof of a deadlock.
        if (it->second.initial == 1 && it->second.holder == std::this_thread::get_id()) {
            bug_locked(s, "semaphore taken again by the thread holding it (deadlock)");
            return mode == 0 ? 0 : -kEINTR;
        }
        // Sleeps with the lock released until some up raises the count; the test is repeated on
        // each wakeup, since another waiter may have taken the unit first.
        s.cv.wait(l, [&] { return *count > 0; });
    }
    --*count;
    it->second.holder = std::this_thread::get_id();
    return 0;
}

void kstub_core_up(int *count) {
    State &s = st();
    Lock l(s.mu);
    auto it = s.sems.find(count);
    if (it == s.sems.end()) {
        bug_locked(s, "up on a semaphore never initialised");
        return;
    }
    // The count is raised even after this report, so it can exceed its initial value.
    if (*count >= it->second.initial)
        bug_locked(s, "up on a semaphore nobody holds");
    ++*count;
    it->second.holder = {};
    // Timer deletion waits on the same condition variable, so waking a single thread might pick
    // one that cannot go on.
    s.cv.notify_all();
}

// ---- user memory -----------------------------------------------------------

void kstub_user_fault(const void *addr, size_t len) {
    State &s = st();
    Lock l(s.mu);
    auto a = reinterpret_cast<uintptr_t>(addr);
    // Clamped like the range in user_faults, so a length that wraps marks everything from addr up
    // to the highest address.
    uintptr_t end = a + len < a ? UINTPTR_MAX : a + len;
    s.faults.push_back({a, end});
}

void kstub_clear_user_faults(void) {
    State &s = st();
    Lock l(s.mu);
    s.faults.clear();
}

size_t kstub_user_access_count(void) {
    State &s = st();
    Lock l(s.mu);
    return s.accesses.size();
}

size_t kstub_user_accesses(struct kstub_user_access *out, size_t first, size_t max) {
    State &s = st();
    Lock l(s.mu);
    return copy_records(s.accesses, out, first, max);
}

int kstub_get_user(unsigned long long *val, const void *uptr, size_t size) {
    unsigned char bytes[8] = {};
    if (size > sizeof bytes) {
        kstub_report_bug("get_user wider than 8 bytes");
        return -kEFAULT;
    }
    int err = user_copy(bytes, uptr, size, false) ? -kEFAULT : 0;
    unsigned long long v = 0;
    if (!err)
        for (size_t i = size; i-- > 0;)
            v = v << 8 | bytes[i];
    *val = v;
    return err;
}

int kstub_put_user(void *uptr, const void *src, size_t size) {
    // Bytes before the fault have already been written when -EFAULT is returned.
    return user_copy(const_cast<void *>(src), uptr, size, true) ? -kEFAULT : 0;
}

unsigned long kstub_copy_from_user(void *to, const void *from, unsigned long n) {
    size_t left = user_copy(to, from, n, false);
    // The part that could not be copied is zeroed, so the caller never sees stale bytes: with n 10
    // and 4 left, bytes 6 to 9 become 0.
    std::memset(static_cast<char *>(to) + (n - left), 0, left);
    return left;
}

unsigned long kstub_copy_to_user(void *to, const void *from, unsigned long n) {
    return user_copy(const_cast<void *>(from), to, n, true);
}

int kstub_access_ok(const void *addr, unsigned long size) {
    (void)size;
    // Turns down null alone. Other bad addresses show up at the copy itself, where the fault
    // ranges are checked.
    return addr != nullptr;
}

// ---- open files ------------------------------------------------------------

void kstub_core_file_open(void *file) {
    State &s = st();
    Lock l(s.mu);
    s.files.insert(file);
}

int kstub_core_file_close(void *file) {
    State &s = st();
    Lock l(s.mu);
    // Each open file may be released once; a second release finds nothing to erase, records a bug
    // and returns -1.
    if (!s.files.erase(file)) {
        bug_locked(s, "release of a file that is not open");
        return -1;
    }
    return 0;
}

} // extern "C"
