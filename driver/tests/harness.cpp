#include "harness.h"

#include <ostream>
#include <sstream>

bool operator==(const kstub_store &a, const kstub_store &b) {
    return a.offset == b.offset && a.value == b.value;
}

std::ostream &operator<<(std::ostream &os, const kstub_store &s) {
    // std::hex stays set on a stream, so without the saved flags later integers in the same
    // message would print in hex.
    std::ios::fmtflags f = os.flags();
    os << std::hex << "{0x" << s.offset << ", 0x" << s.value << "}";
    os.flags(f);
    return os;
}

namespace tessivo_test {

std::ostream &operator<<(std::ostream &os, const LogLine &l) {
    // PrintToString quotes and escapes the text, so a missing or extra newline shows in a failure.
    return os << "<" << l.level << ">" << ::testing::PrintToString(l.text);
}

void PrintTo(const HzCase &c, std::ostream *os) {
    *os << "HZ " << c.hz;
}

std::string hz_name(const HzCase &c) {
    return "hz" + std::to_string(c.hz);
}

namespace {

// the texts of a stand-in list, read through its (index, buf, size) call
std::vector<std::string> texts(size_t count, long (*text)(size_t, char *, size_t)) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; i++) {
        // A call with no buffer gives the length without the terminator. The second call passes
        // one byte more, and its terminator lands on the string's own.
        std::string t(size_t(text(i, nullptr, 0)), '\0');
        text(i, t.data(), t.size() + 1);
        out.push_back(t);
    }
    return out;
}

// the records of a stand-in list from index first on, read through its
// count and (out, first, max) calls
template <class T>
std::vector<T> records_since(size_t first, size_t (*count)(), size_t (*copy)(T *, size_t, size_t)) {
    size_t n = count();
    // The sizes are unsigned, so a first beyond the count must not be subtracted: 7 records from 5
    // on give 2, while 3 records from 5 on give none.
    std::vector<T> out(n > first ? n - first : 0);
    out.resize(copy(out.data(), first, out.size()));
    return out;
}

} // namespace

std::vector<LogLine> kernel_log() {
    std::vector<LogLine> out;
    std::vector<std::string> text = texts(kstub_log_count(), kstub_log_text);
    for (size_t i = 0; i < text.size(); i++)
        out.push_back({kstub_log_level(i), text[i]});
    return out;
}

std::vector<std::string> kernel_bugs() {
    return texts(kstub_bug_count(), kstub_bug_text);
}

std::vector<std::string> kernel_trace() {
    return texts(kstub_trace_count(), kstub_trace_text);
}

std::vector<kstub_store> stores_since(size_t first) {
    return records_since(first, kstub_store_count, kstub_stores);
}

std::vector<kstub_timer_run> timer_runs_since(size_t first) {
    return records_since(first, kstub_timer_run_count, kstub_timer_runs);
}

std::vector<kstub_user_access> user_accesses_since(size_t first) {
    return records_since(first, kstub_user_access_count, kstub_user_accesses);
}

tessivo_host_state module_state() {
    tessivo_host_state s{};
    tessivo_host_get_state(&s);
    return s;
}

std::string held_text(const kstub_held &h) {
    std::ostringstream os;
    os << "regions " << h.mem_regions << ", mappings " << h.mappings << ", chrdev "
       << h.chrdev_regions << ", cdevs " << h.cdevs << ", classes " << h.classes << ", devices "
       << h.devices << ", timers " << h.timers << ", semaphores " << h.semaphores << ", files "
       << h.files << ", gpio lines " << h.gpio_lines << ", gpio tables " << h.gpio_tables
       << ", leds " << h.leds;
    return os.str();
}

std::vector<LogLine> ready_log() {
    std::vector<LogLine> out;
    if (tessivo_host_leds)
        out.push_back({6, std::string("Tessivo: LED class devices ") + kLedNames[0] + ", " +
                              kLedNames[1] + ", " + kLedNames[2] + "\n"});
    out.push_back({6, "Tessivo: Ready for use, max channel value of 2\n"});
    return out;
}

std::vector<std::string> led_calls(const char *call) {
    std::vector<std::string> out;
    if (tessivo_host_leds)
        for (const char *name : kLedNames)
            out.push_back(std::string(call) + " " + name);
    return out;
}

void KernelTest::SetUp() {
    if (tessivo_host_loaded()) {
        close_all();
        tessivo_host_unload();
    }
    kstub_reset();
}

void KernelTest::TearDown() {
    close_all();
    if (tessivo_host_loaded()) {
        EXPECT_EQ(tessivo_host_unload(), 0);
    }
    EXPECT_EQ(kernel_bugs(), std::vector<std::string>{});
}

void KernelTest::load() {
    // A failed ASSERT here returns from load() only; the calling test carries on.
    ASSERT_EQ(tessivo_host_load(), 0);
}

file *KernelTest::open_device() {
    // Starts at 1 so that the check for 0 also proves that a successful open wrote it.
    int err = 1;
    file *f = kstub_open("tessivo", &err);
    EXPECT_NE(f, nullptr) << "open: " << err;
    EXPECT_EQ(err, 0);
    if (f)
        files_.push_back(f);
    return f;
}

void KernelTest::close_all() {
    for (file *f : files_)
        EXPECT_EQ(kstub_release(f), 0);
    // Tests also call this themselves, and TearDown calls it again; forgetting the files keeps
    // each from being released twice.
    files_.clear();
}

std::vector<bool> KernelTest::lines() {
    uint32_t l = kstub_gpio_levels();
    // Bits 17 and 22 set, for example, give {true, false, true}.
    return {(l & kRedMask) != 0, (l & kGreenMask) != 0, (l & kBlueMask) != 0};
}

uint32_t KernelTest::fsel(unsigned line) {
    return (kstub_reg(BCM2835_GPFSEL(line)) >> BCM2835_GPFSEL_SHIFT(line)) & BCM2835_GPFSEL_MASK;
}

} // namespace tessivo_test
