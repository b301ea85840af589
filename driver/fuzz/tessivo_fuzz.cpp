// libFuzzer target over the host build of the module: each input is a run
// of operations on the stand-in kernel (load with a failure at a chosen
// point, open, close, read and write of any count at any position with any
// bytes, a user copy that faults at a chosen byte, an interrupted wait,
// time passing or a late timer run, a channel's LED brightness written or
// read, its blinking trigger set or cleared, unload), judged against a
// model of the device written here from the device's description, not
// from the module's code.
//
// What must hold: every return value, position and read-back agrees with
// the model; requests, latched levels, the step and whether the engine
// rests equal the model's, which rests while every level is 0 or 2 and
// wakes on any change (a write, a brightness, a trigger's blink); each
// timer run makes at most 3 stores and leaves the lines as the latched
// levels say; after unload or a failed load nothing is held and the lines
// are low; the stand-in records no kernel bug.
//
// On exit it prints how many inputs and operations ran, and how many loads
// failed at each LED's registration.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

#include "kstub.h"
#include "tessivo_host.h"

namespace {

constexpr uint32_t kLine[3] = {1u << 17, 1u << 27, 1u << 22}; // red, green, blue
constexpr uint32_t kLines = kLine[0] | kLine[1] | kLine[2];
constexpr long kErestartsys = -KSTUB_ERESTARTSYS;
constexpr size_t kMaxRw = 0x7ffff000; // what read(2) and write(2) do at most
constexpr long long kTop = 0x7fffffffffffffffLL;
constexpr int kSlots = 4;
constexpr size_t kBuffer = 16;

unsigned long long g_inputs, g_operations;
// loads whose LED registration failed, by channel: each must be reached
unsigned long long g_led_failures[3];
// TESSIVO_FUZZ_TRACE=1 lists the operations, to follow a failing input
const bool g_trace = std::getenv("TESSIVO_FUZZ_TRACE") != nullptr;

void report() {
    std::printf("tessivo_fuzz: LED registration failed at red %llu, green %llu, blue %llu\n",
                g_led_failures[0], g_led_failures[1], g_led_failures[2]);
    std::printf("tessivo_fuzz: %llu inputs, %llu operations\n", g_inputs, g_operations);
}

[[noreturn]] void fail(const char *what, long long got, long long want) {
    std::fprintf(stderr, "tessivo_fuzz: %s: got %lld, model says %lld\n", what, got, want);
    std::abort();
}

void expect(const char *what, long long got, long long want) {
    if (got != want)
        fail(what, got, want);
}

// The input, read a piece at a time; zeros once it runs out.
class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
    uint64_t bytes(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; i++)
            v = v << 8 | byte();
        return v;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

constexpr long long kStep = 10000000; // the engine's step, ns
constexpr long long kBlinkJiffies = KSTUB_LED_BLINK_JIFFIES;

// What the device should do, from its description: three requested levels
// written and read as digits at positions 0..2, latched by a timer whose
// steps are 10 ms apart, two to a period; resting while every level is 0
// or 2, woken by a change: at once, or a step after its last run.  A
// change starts a period at the next step, unless a request had already
// changed in the period before the running one (and that did not start
// from rest): then it waits for the period's end.  Each
// channel may blink from the stand-in's "timer" trigger: full, then off,
// every kBlinkJiffies, from a timer_list at the jiffies.
struct Model {
    bool loaded = false;
    int request[3] = {0, 0, 0};
    int level[3] = {0, 0, 0};
    int step = -1;
    bool resting = true;
    bool unsettled = false; // a request changed since the period's start
    bool may_cut = false;   // a change may start a period at a mid-period step
    long long expires = 0;  // the hrtimer's, running or last
    uint32_t lines = 0;     // what the lines should show
    bool blinking[3] = {false, false, false};
    bool blink_on[3] = {false, false, false};
    unsigned long blink_at[3] = {0, 0, 0};       // jiffies
    unsigned long long blink_seq[3] = {0, 0, 0}; // order among equal expiries
    unsigned long long seq = 0;

    static int level_of(uint8_t byte) {
        const int v = int(byte) - '0';
        return v < 0 ? 0 : v > 2 ? 2 : v;
    }

    bool changed() const {
        for (int ch = 0; ch < 3; ch++)
            if (request[ch] != level[ch])
                return true;
        return false;
    }

    // after requests are stored (one brightness_set, or a whole write)
    void wake(long long now) {
        if (!resting || !changed())
            return;
        resting = false;
        step = -1;
        expires = std::max(now, expires + kStep);
    }

    void store(int ch, int value) {
        unsettled |= request[ch] != value;
        request[ch] = value;
    }

    void set(int ch, int value, long long now) {
        store(ch, value);
        wake(now);
    }

    void untrigger(int ch, long long now) {
        if (!blinking[ch])
            return;
        blinking[ch] = false;
        set(ch, 0, now);
    }

    // a write taking the channel from its trigger: the off that the
    // trigger's removal sends is ignored, the write's own level follows
    void take_back(int ch) { blinking[ch] = false; }

    void trigger(int ch, unsigned long jiffies, long long now) {
        untrigger(ch, now);
        blinking[ch] = true;
        blink_on[ch] = true;
        set(ch, 2, now);
        blink_at[ch] = jiffies + kBlinkJiffies;
        blink_seq[ch] = seq++;
    }

    void run_timer(long long now) {
        const int next = step + 1 >= 2 || (may_cut && changed()) ? 0 : step + 1;
        if (next == 0) {
            may_cut = !unsettled || step < 0;
            unsettled = false;
        }
        step = next;
        if (step == 0) {
            lines = 0;
            for (int ch = 0; ch < 3; ch++) {
                level[ch] = request[ch];
                if (level[ch] > 0)
                    lines |= kLine[ch];
            }
        } else {
            for (int ch = 0; ch < 3; ch++)
                if (level[ch] == step)
                    lines &= ~kLine[ch];
        }
        bool steady = true;
        for (int ch = 0; ch < 3; ch++)
            steady &= level[ch] == 0 || level[ch] == 2;
        if (step == 0 && steady)
            resting = true;
        else
            expires += ((now - expires) / kStep + 1) * kStep;
    }

    void blink(int ch, unsigned long jiffies, long long now) {
        blink_on[ch] = !blink_on[ch];
        set(ch, blink_on[ch] ? 2 : 0, now);
        blink_at[ch] = jiffies + kBlinkJiffies;
        blink_seq[ch] = seq++;
    }

    // The channel whose blink is due at jiffies, earliest first, or -1.
    int due_blink(unsigned long jiffies) const {
        int due = -1;
        for (int ch = 0; ch < 3; ch++) {
            if (!blinking[ch] || long(jiffies - blink_at[ch]) < 0)
                continue;
            if (due < 0 || long(blink_at[ch] - blink_at[due]) < 0 ||
                (blink_at[ch] == blink_at[due] && blink_seq[ch] < blink_seq[due]))
                due = ch;
        }
        return due;
    }

    // What is due now, the hrtimer (hard interrupt) before the blinks; the
    // lines after each run into runs.
    void run_due(unsigned long jiffies, long long now, std::vector<uint32_t> *runs) {
        for (;;) {
            if (!resting && expires <= now) {
                run_timer(now);
            } else {
                const int ch = due_blink(jiffies);
                if (ch < 0)
                    return;
                blink(ch, jiffies, now);
            }
            runs->push_back(lines);
        }
    }
};

struct Open {
    file *f = nullptr;
};

class Run {
public:
    explicit Run(Input &in) : in_(in) { baseline_ = kstub_held_now(); }

    void operation() {
        ++g_operations;
        const int op = in_.byte() % 10;
        if (g_trace)
            std::fprintf(stderr, "op %d\n", op);
        switch (op) {
        case 0:
            load();
            break;
        case 1:
            open();
            break;
        case 2:
            close(in_.byte() % kSlots);
            break;
        case 3:
        case 4:
            transfer(true);
            break;
        case 5:
            transfer(false);
            break;
        case 6:
            timers();
            break;
        case 7:
            unload();
            break;
        case 8:
            brightness();
            break;
        default:
            blink_trigger();
            break;
        }
        check_state();
    }

    // Closes what is open and unloads, as a last operation.
    void finish() {
        for (int i = 0; i < kSlots; i++)
            close(i);
        if (m_.loaded)
            unload();
        expect("kernel bugs", long(kstub_bug_count()), 0);
    }

private:
    // The module's own words, read only to hold them against the model.
    void check_state() {
        expect("kernel bugs", long(kstub_bug_count()), 0);
        if (!m_.loaded)
            return;
        tessivo_host_state s;
        tessivo_host_get_state(&s);
        for (int ch = 0; ch < 3; ch++) {
            if (s.request[ch] < 0 || s.request[ch] > 2 || s.level[ch] < 0 || s.level[ch] > 2)
                fail("a level outside 0..2", ch, 0);
            expect("request", s.request[ch], m_.request[ch]);
            expect("latched level", s.level[ch], m_.level[ch]);
        }
        expect("step", s.step, m_.step);
        expect("resting", s.resting, m_.resting);
        expect("timers pending", long(kstub_timers_pending()), long(pending()));
    }

    void expect_nothing_held(const char *when) {
        const kstub_held h = kstub_held_now();
        const int *now = &h.mem_regions, *before = &baseline_.mem_regions;
        static const char *const kNames[] = {
            "mem_regions", "mappings",   "chrdev_regions", "cdevs",      "classes",     "devices",
            "timers",      "semaphores", "files",          "gpio_lines", "gpio_tables", "leds"};
        static_assert(sizeof h == sizeof kNames / sizeof *kNames * sizeof(int));
        for (size_t i = 0; i < std::size(kNames); i++)
            if (now[i] != before[i]) {
                std::fprintf(stderr, "tessivo_fuzz: %s: %s\n", when, kNames[i]);
                fail(when, now[i], before[i]);
            }
        expect("lines low", kstub_gpio_levels() & kLines, 0);
    }

    void load() {
        const uint8_t how = in_.byte();
        // each choice its own bits: the error and the channel from a byte
        // apart from the failing call's
        const uint8_t detail = in_.byte();
        const bool pinctrl = how & 1;
        // the region held by another driver; with the pin controller bound,
        // one of the lines held by another consumer instead
        const bool claimed = how & 2;
        // the channel whose line is held, or whose LED fails to register
        const int channel = (detail >> 2) % 3;
        static const unsigned kLineNumbers[] = {17, 27, 22};
        const unsigned held_line = kLineNumbers[channel];
        // which call fails, if any: the table's order is the load's own
        static const kstub_call kCalls[] = {KSTUB_REQUEST_MEM_REGION,  KSTUB_IOREMAP,
                                            KSTUB_ALLOC_CHRDEV_REGION, KSTUB_CDEV_ADD,
                                            KSTUB_CLASS_CREATE,        KSTUB_DEVICE_CREATE,
                                            KSTUB_GPIOD_GET,           KSTUB_LED_CLASSDEV_REGISTER};
        static const int kErrors[] = {-ENOMEM, -EBUSY, -EINVAL, -ENODEV};
        const int which = (how >> 2) % 24; // most loads fail nowhere
        const int err = kErrors[detail % 4];

        if (m_.loaded) {
            expect("load while loaded", tessivo_host_load(), -EEXIST);
            return;
        }
        // A fresh stand-in for each module image, as its interface asks.
        kstub_reset();
        tick_ns_ = (long long)kstub_now_ns();
        kstub_bind_pinctrl(pinctrl);
        if (claimed && !pinctrl)
            kstub_claim_region(BCM2835_GPIO_PHYS, BCM2835_GPIO_SIZE);
        if (claimed && pinctrl)
            kstub_gpio_hold(held_line, "another");
        baseline_ = kstub_held_now();
        const bool fails = which < int(std::size(kCalls));
        const kstub_call failing = fails ? kCalls[which] : KSTUB_CALL_COUNT;
        // any of the three LEDs, the ones before it registered
        const bool led_fails = failing == KSTUB_LED_CLASSDEV_REGISTER;
        if (fails)
            kstub_fail_after(failing, led_fails ? unsigned(channel) : 0, err);

        // The register block when its region is ours, else the GPIO chip's
        // lines, which need the chip.
        const bool region = !pinctrl && !claimed && failing != KSTUB_REQUEST_MEM_REGION;
        int want = 0;
        if (region) {
            if (failing == KSTUB_IOREMAP)
                want = -EFAULT;
        } else if (!pinctrl) {
            want = -EFAULT; // no chip: the library defers
        } else if (failing == KSTUB_GPIOD_GET) {
            want = err;
        } else if (claimed) {
            want = -EBUSY;
        }
        const bool device_step = failing == KSTUB_ALLOC_CHRDEV_REGION ||
                                 failing == KSTUB_CDEV_ADD || failing == KSTUB_CLASS_CREATE ||
                                 failing == KSTUB_DEVICE_CREATE ||
                                 failing == KSTUB_LED_CLASSDEV_REGISTER;
        if (want == 0 && device_step)
            want = err;
        if (g_trace)
            std::fprintf(stderr, "load pinctrl %d claimed %d fails %d err %d: want %d\n", pinctrl,
                         claimed, fails ? which : -1, err, want);
        expect("load", tessivo_host_load(), want);
        // a load that got as far as the LEDs stopped at the chosen one
        const unsigned long registered = kstub_calls(KSTUB_LED_CLASSDEV_REGISTER);
        if (led_fails && registered) {
            expect("LED registrations", long(registered), channel + 1);
            ++g_led_failures[channel];
        }
        kstub_clear_failures();
        if (want) {
            expect_nothing_held("held after a failed load");
        } else {
            m_ = Model();
            m_.loaded = true;
            expect("lines after load", kstub_gpio_levels() & kLines, 0);
        }
    }

    void unload() {
        int open = 0;
        for (const Open &o : files_)
            open += o.f != nullptr;
        const int want = !m_.loaded ? -ENOENT : open ? -EBUSY : 0;
        expect("unload", tessivo_host_unload(), want);
        if (want == 0) {
            m_.loaded = false;
            expect("timers pending after unload", long(kstub_timers_pending()), 0);
            expect_nothing_held("held after unload");
        }
    }

    void open() {
        for (Open &o : files_) {
            if (o.f)
                continue;
            int err = 1;
            o.f = kstub_open("tessivo", &err);
            expect("open", err, m_.loaded ? 0 : -ENOENT);
            expect("position after open", o.f ? kstub_file_pos(o.f) : 0, 0);
            return;
        }
    }

    void close(int slot) {
        Open &o = files_[slot];
        if (!o.f)
            return;
        expect("close", kstub_release(o.f), 0);
        o.f = nullptr;
    }

    // A count from a few classes: small ones around the three channels,
    // any, and the edges of the kernel's cap and of ssize_t.
    size_t count() {
        switch (in_.byte() % 6) {
        case 0:
        case 1:
            return in_.byte() % 8;
        case 2:
            return size_t(in_.bytes(4));
        case 3:
            return kMaxRw - 2 + in_.byte() % 5;
        case 4:
            return size_t(-1) / 2 - 2 + in_.byte() % 5;
        default:
            return size_t(in_.bytes(8));
        }
    }

    long long position() {
        switch (in_.byte() % 5) {
        case 0:
        case 1:
            return in_.byte() % 6;
        case 2:
            return kTop - in_.byte() % 16;
        case 3:
            return -1 - in_.byte() % 4;
        default:
            return (long long)in_.bytes(8);
        }
    }

    // read(2) or write(2) on an open file, at a position set as lseek would,
    // or pread/pwrite on a position of the caller's (as the virtual board
    // calls it), which the kernel has checked before.
    void transfer(bool write) {
        // the chosen slot, or the next one that is open
        const int first = in_.byte() % kSlots;
        int slot = first;
        while (!files_[slot].f && (slot + 1) % kSlots != first)
            slot = (slot + 1) % kSlots;
        Open &o = files_[slot];
        if (!o.f)
            return;
        const uint8_t how = in_.byte();
        const bool own_pos = how & 1;
        const bool interrupted = how & 2;
        size_t n = count();
        long long pos = position();
        const size_t valid = in_.byte() % (kBuffer + 1); // bytes of buffer that are there
        const size_t fault = how & 4 ? in_.byte() % kBuffer : kBuffer; // a bad byte within
        if (own_pos) { // pread/pwrite: only what the kernel lets through
            if (pos < 0)
                pos = -(pos + 1);
            n = n > kMaxRw ? n % kMaxRw : n;
            if (pos > kTop - (long long)n)
                pos = kTop - (long long)n;
        }

        // Mostly digits, which are what change a colour; any byte now and then.
        std::vector<uint8_t> buf(kBuffer, 0xa5);
        if (write)
            for (uint8_t &b : buf) {
                const uint8_t pick = in_.byte();
                b = pick & 0x80 ? in_.byte() : uint8_t('0' + pick % 3);
            }
        kstub_clear_user_faults();
        kstub_user_fault(buf.data() + valid, SIZE_MAX - uintptr_t(buf.data() + valid));
        if (fault < kBuffer)
            kstub_user_fault(buf.data() + fault, 1);
        if (interrupted)
            kstub_fail(KSTUB_DOWN_INTERRUPTIBLE, -EINTR);

        // The model: the system call's checks, the lock, then byte by byte.
        long want;
        long long want_pos = pos;
        std::vector<uint8_t> want_buf = buf;
        const size_t bad = std::min(valid, fault); // first byte that faults
        if (!own_pos && (std::make_signed_t<size_t>(n) < 0 || pos < 0 ||
                         (unsigned long long)pos + n > (unsigned long long)kTop)) {
            want = -EINVAL;
        } else if (interrupted) {
            want = kErestartsys;
        } else {
            const size_t capped = own_pos ? n : std::min(n, kMaxRw);
            const size_t span = pos >= 3 ? 0 : std::min<size_t>(capped, size_t(3 - pos));
            want = write ? long(capped) : long(span);
            const size_t got = std::min(span, bad); // the bytes copied
            if (got < span)
                want = -EFAULT;
            // a write takes its channels from their triggers, then stores
            // them together
            const long long now = (long long)kstub_now_ns();
            for (size_t i = 0; write && i < got; i++)
                m_.take_back(int(pos + i));
            for (size_t i = 0; i < got; i++) {
                if (write)
                    m_.store(int(pos + i), Model::level_of(buf[i]));
                else
                    want_buf[i] = uint8_t('0' + m_.request[pos + i]);
            }
            if (write)
                m_.wake(now);
            if (own_pos)
                want_pos += (long long)got; // the driver's position moves byte by byte
            if (want >= 0)
                want_pos = pos + want;
        }

        long got;
        long long got_pos;
        if (own_pos) {
            got_pos = pos;
            got = write ? kstub_write_at(o.f, buf.data(), n, &got_pos)
                        : kstub_read_at(o.f, buf.data(), n, &got_pos);
        } else {
            kstub_set_file_pos(o.f, pos);
            got = write ? kstub_write(o.f, buf.data(), n) : kstub_read(o.f, buf.data(), n);
            got_pos = kstub_file_pos(o.f);
            if (want < 0)
                want_pos = pos; // read(2) moves the position only on success
        }
        kstub_clear_failures();
        kstub_clear_user_faults();
        expect(write ? "write" : "read", got, want);
        expect(write ? "position after write" : "position after read", got_pos, want_pos);
        if (buf != want_buf)
            fail("bytes read back",
                 long(std::mismatch(buf.begin(), buf.end(), want_buf.begin()).first - buf.begin()),
                 -1);
        expect("lock held after a call", kstub_held_now().semaphores, 0);
    }

    // A channel's LED brightness file, as sysfs writes or reads it: the
    // same request word as the device file's, capped at 2; 0 takes the LED
    // from its trigger first.
    void brightness() {
        const uint8_t how = in_.byte();
        const int ch = how % 3;
        if (how & 0x80) {
            const unsigned value = in_.byte() % 4 ? in_.byte() % 4 : in_.byte();
            expect("brightness write", kstub_led_set_brightness(kLeds[ch], value),
                   m_.loaded ? 0 : -ENOENT);
            const long long now = (long long)kstub_now_ns();
            if (m_.loaded && value == 0)
                m_.untrigger(ch, now);
            if (m_.loaded)
                m_.set(ch, value > 2 ? 2 : int(value), now);
        } else {
            expect("brightness read", kstub_led_brightness(kLeds[ch]),
                   m_.loaded ? m_.request[ch] : -ENOENT);
        }
    }

    // A channel's trigger: the stand-in's blinking "timer", or "none".
    void blink_trigger() {
        const uint8_t how = in_.byte();
        const int ch = how % 3;
        const bool on = how & 0x80;
        expect("trigger", kstub_led_set_trigger(kLeds[ch], on ? "timer" : "none"),
               m_.loaded ? 0 : -ENOENT);
        if (!m_.loaded)
            return;
        const long long now = (long long)kstub_now_ns();
        if (on)
            m_.trigger(ch, kstub_jiffies(), now);
        else
            m_.untrigger(ch, now);
    }

    size_t pending() const {
        size_t n = m_.resting ? 0 : 1;
        for (bool b : m_.blinking)
            n += b;
        return n;
    }

    // Time on by a few milliseconds to a few steps, the clock stopping at
    // each expiry and jiffy; or the clock set on and the due timers run
    // late.  Every run is judged from its own stores.
    void timers() {
        const uint8_t how = in_.byte();
        const long long span = how & 0x40 ? (1 + in_.byte()) * 250000LL : (1 + how % 8) * kStep;
        const bool late = how & 0x80;
        uint32_t lines = kstub_gpio_levels() & kLines;
        const size_t first_run = kstub_timer_run_count();
        std::vector<uint32_t> want_lines;

        const long long target = (long long)kstub_now_ns() + span;
        if (late) {
            kstub_set_ns((unsigned long long)target);
            kstub_run_timers();
            if (m_.loaded)
                m_.run_due(kstub_jiffies(), target, &want_lines);
        } else {
            if (m_.loaded)
                model_advance(target, &want_lines);
            kstub_advance_ns((unsigned long long)span);
        }

        const size_t runs = kstub_timer_run_count() - first_run;
        expect("timer runs", long(runs), long(want_lines.size()));
        std::vector<kstub_timer_run> rec(runs);
        kstub_timer_runs(rec.data(), first_run, runs);
        for (size_t r = 0; r < runs; r++) {
            const size_t stores = rec[r].end_store - rec[r].first_store;
            if (stores > 3)
                fail("stores in one timer run", long(stores), 3);
            std::vector<kstub_store> st(stores);
            kstub_stores(st.data(), rec[r].first_store, stores);
            for (const kstub_store &s : st) {
                if (s.offset == BCM2835_GPSET0)
                    lines |= s.value & kLines;
                else if (s.offset == BCM2835_GPCLR0)
                    lines &= ~(s.value & kLines);
                else
                    fail("a timer store outside the set and clear registers", s.offset, 0);
            }
            expect("lines after a timer run", lines, want_lines[r]);
        }
        expect("lines now", kstub_gpio_levels() & kLines, lines);
    }

    // The model's clock as the stand-in's moves: to each hrtimer expiry and
    // each jiffy on the way, what is due there run, hrtimer first.
    void model_advance(long long target, std::vector<uint32_t> *runs) {
        const long long tick = 1000000000LL / kstub_hz();
        long long now = (long long)kstub_now_ns();
        unsigned long jiffies = kstub_jiffies();
        for (;;) {
            const long long next_tick = tick_ns_ + tick;
            long long next = next_tick;
            if (!m_.resting && m_.expires < next)
                next = m_.expires;
            if (next > target)
                break;
            now = std::max(now, next);
            if (now >= next_tick) {
                tick_ns_ = next_tick;
                jiffies++;
            }
            m_.run_due(jiffies, now, runs);
        }
        m_.run_due(jiffies, target, runs);
    }

    static constexpr const char *kLeds[3] = {"tessivo:red:indicator", "tessivo:green:indicator",
                                             "tessivo:blue:indicator"};

    Input &in_;
    Model m_;
    // the instant the stand-in's jiffies last moved at, as kstub_reset()
    // leaves it: its clock's start
    long long tick_ns_ = (long long)kstub_now_ns();
    Open files_[kSlots];
    kstub_held baseline_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::atexit(report);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ++g_inputs;
    kstub_reset();
    Input in(data, size);
    Run run(in);
    while (!in.empty())
        run.operation();
    run.finish();
    return 0;
}
