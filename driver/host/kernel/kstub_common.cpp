// The stand-in's common ground: reset, recording, the call trace, the bug
// list, failure switches and the accounting over every subsystem.
#include "kstub_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace kstub {

thread_local bool in_timer = false;
thread_local bool in_hardirq = false;
thread_local int spins_held = 0;

const char *atomic_context() {
    if (in_timer)
        return "in a timer callback";
    if (spins_held)
        return "under a spinlock";
    return nullptr;
}

namespace {

// Atomic, so recording() can be asked without taking the trace lock.
std::atomic<bool> recording_on{true};

struct Trace {
    std::vector<std::string> lines;
};

struct Bugs {
    std::vector<std::string> texts;
};

struct Switches {
    int fail[KSTUB_CALL_COUNT] = {};
    // the call's count from which on it fails
    unsigned long fail_from[KSTUB_CALL_COUNT] = {};
    // Counts run on whether or not a switch is set, and clearing the failures leaves them alone;
    // fail_from is measured against them.
    unsigned long calls[KSTUB_CALL_COUNT] = {};
};

} // namespace

bool recording() {
    return recording_on.load();
}

void trace(std::string text) {
    if (!recording())
        return;
    Guarded<Trace>::lock()->lines.push_back(std::move(text));
}

void trace_reg(const char *op, size_t offset) {
    if (!recording())
        return;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s 0x%02zx", op, offset);
    trace(buf);
}

void bug(const std::string &text) {
    auto b = Guarded<Bugs>::lock();
    b->texts.push_back(text);
    std::fprintf(stderr, "kstub: BUG: %s\n", text.c_str());
}

std::string vformat(const char *fmt, va_list ap) {
    // Measuring the length uses up a va_list, so the first pass works on a copy and the second
    // pass, which writes, still has ap intact.
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    return out;
}

// Returns the full length even when the text is cut, so a caller can spot truncation: 10
// characters into a buffer of 4 store 3 and a NUL, and return 10.
long copy_out(const std::string &text, char *buf, size_t size) {
    if (buf && size) {
        size_t n = std::min(text.size(), size - 1);
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return long(text.size());
}

} // namespace kstub

using namespace kstub;

extern "C" {

void kstub_reset(void) {
    // first, so a timer still running is reported before its books go
    reset_time();
    reset_semaphores();
    reset_devices();
    reset_user();
    reset_log();
    reset_resources();
    reset_gpiolib();
    reset_leds();
    reset_gpio_block();
    reset_machine();
    Guarded<Switches>::reset();
    Guarded<Bugs>::reset();
    Guarded<Trace>::reset();
    recording_on = true;
}

void kstub_set_recording(int on) {
    recording_on = on != 0;
}

// ---- failure switches ------------------------------------------------------

void kstub_fail_after(enum kstub_call call, unsigned long ok_calls, int err) {
    auto s = Guarded<Switches>::lock();
    if (call < 0 || call >= KSTUB_CALL_COUNT)
        return;
    // A zero or positive err is kept as 0, which makes kstub_core_enter report success and so
    // turns the switch off.
    s->fail[call] = err < 0 ? err : 0;
    // Counted from now: with 5 calls made and ok_calls 2 this gives 8, so calls 6 and 7 pass and
    // the 8th and later ones fail.
    s->fail_from[call] = s->calls[call] + ok_calls + 1;
}

void kstub_fail(enum kstub_call call, int err) {
    kstub_fail_after(call, 0, err);
}

void kstub_clear_failures(void) {
    auto s = Guarded<Switches>::lock();
    std::fill(std::begin(s->fail), std::end(s->fail), 0);
    std::fill(std::begin(s->fail_from), std::end(s->fail_from), 0);
}

unsigned long kstub_calls(enum kstub_call call) {
    auto s = Guarded<Switches>::lock();
    return call >= 0 && call < KSTUB_CALL_COUNT ? s->calls[call] : 0;
}

int kstub_core_enter(enum kstub_call call) {
    auto s = Guarded<Switches>::lock();
    s->calls[call]++;
    return s->calls[call] >= s->fail_from[call] ? s->fail[call] : 0;
}

// ---- accounting ------------------------------------------------------------

struct kstub_held kstub_held_now(void) {
    kstub_held h = {};
    held_time(h);
    held_semaphores(h);
    held_devices(h);
    held_resources(h);
    held_gpiolib(h);
    held_leds(h);
    held_gpio_block(h);
    return h;
}

int kstub_nothing_held(void) {
    kstub_held h = kstub_held_now();
    return !(h.mem_regions || h.mappings || h.chrdev_regions || h.cdevs || h.classes || h.devices ||
             h.timers || h.semaphores || h.files || h.gpio_lines || h.gpio_tables || h.leds);
}

// ---- bugs ------------------------------------------------------------------

size_t kstub_bug_count(void) {
    return Guarded<Bugs>::lock()->texts.size();
}

long kstub_bug_text(size_t i, char *buf, size_t size) {
    auto b = Guarded<Bugs>::lock();
    // -1 marks an index past the end, since 0 is the length of an empty text.
    return i < b->texts.size() ? copy_out(b->texts[i], buf, size) : -1;
}

void kstub_report_bug(const char *text) {
    bug(text);
}

void kstub_core_bug(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    bug(text);
}

void kstub_core_might_sleep(const char *what) {
    if (const char *where = atomic_context())
        kstub_core_bug("%s may sleep, called %s", what, where);
}

// ---- call trace ------------------------------------------------------------

void kstub_core_trace(const char *fmt, ...) {
    // Checked before formatting, so that a switched-off trace costs no string building.
    if (!recording())
        return;
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    trace(std::move(text));
}

size_t kstub_trace_count(void) {
    return Guarded<Trace>::lock()->lines.size();
}

long kstub_trace_text(size_t i, char *buf, size_t size) {
    auto t = Guarded<Trace>::lock();
    return i < t->lines.size() ? copy_out(t->lines[i], buf, size) : -1;
}

void kstub_clear_trace(void) {
    Guarded<Trace>::lock()->lines.clear();
}

void kstub_core_vformat(char *buf, size_t size, const char *fmt, va_list ap) {
    std::vsnprintf(buf, size, fmt, ap);
}

} // extern "C"
