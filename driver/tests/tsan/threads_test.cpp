// Writers and readers on the device file while a timer thread runs the PWM
// steps on the real clock, built under ThreadSanitizer: every word the
// module shares between them must be locked or marked, and no write may
// be lost to the engine's going to rest.
//
// The run lasts 3 s; by hand, longer:  tessivo_tsan_test --seconds 60
// It ends with its summary line for the reliability figures (figure.h).
#include "figure.h"
#include "harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace tessivo_test {
namespace {

double g_seconds = 3;

constexpr int kThreads = 8; // writers, and as many readers

// Code i of the 27, as its three digits; the first kThreads are the
// writers' last writes, one each, and no other write uses them.
std::string code(int i) {
    return {char('0' + i / 9), char('0' + i / 3 % 3), char('0' + i % 3)};
}

// A failure seen on a worker thread, kept for the main thread to report.
class Failures {
public:
    void add(const std::string &what) {
        std::lock_guard<std::mutex> l(mu_);
        if (count_++ == 0)
            first_ = what;
    }
    long count() const {
        std::lock_guard<std::mutex> l(mu_);
        return count_;
    }
    std::string first() const {
        std::lock_guard<std::mutex> l(mu_);
        return first_;
    }

private:
    mutable std::mutex mu_;
    long count_ = 0;
    std::string first_;
};

class Threads : public KernelTest {
protected:
    // After a timer run: each line is on while its latched level is above
    // the step, and every level is one of 0..2.  (A write waking the
    // engine since sets the step to -1 for the next run.)
    void check_lines() {
        const tessivo_host_state s = module_state();
        const uint32_t levels = kstub_gpio_levels();
        for (int ch = 0; ch < 3; ch++) {
            if (s.level[ch] < 0 || s.level[ch] > s.max_level)
                failures_.add("latched level " + std::to_string(s.level[ch]));
            if (s.step < 0)
                continue;
            const bool want = s.level[ch] > s.step;
            if (((levels & kLineMask[ch]) != 0) != want)
                failures_.add("line " + std::to_string(ch) + " differs from level " +
                              std::to_string(s.level[ch]) + " at step " + std::to_string(s.step));
        }
    }

    // The stand-in's clock after the real one, a millisecond at a time,
    // each expiry on the way run at its instant.
    void clock_loop() {
        using clock = std::chrono::steady_clock;
        const auto t0 = clock::now();
        const unsigned long long s0 = kstub_now_ns();
        for (long k = 1; !clock_stop_.load(); k++) {
            std::this_thread::sleep_until(t0 + k * std::chrono::milliseconds(1));
            const unsigned long long target =
                s0 + (unsigned long long)std::chrono::nanoseconds(clock::now() - t0).count();
            for (;;) {
                unsigned long long due = 0;
                const unsigned long long now = kstub_now_ns();
                const bool any = kstub_next_hrtimer(&due);
                if (!any || due > target) {
                    kstub_advance_ns(target - now);
                    break;
                }
                if (kstub_advance_ns(due > now ? due - now : 0)) {
                    timer_runs_++;
                    check_lines();
                }
            }
        }
    }

    // the stand-in's clock past t, the runs due by then done
    static void wait_clock_past(unsigned long long t) {
        while (kstub_now_ns() <= t)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    // Codes outside the last ones, as "ddd\n" the way the picker writes
    // them, through write(2) and pwrite(2) by turns, and now and then one
    // whose bytes after the first fault; the last write is this writer's
    // own code.
    void writer(file *f, int id) {
        std::mt19937 rng(unsigned(id) + 1);
        std::uniform_int_distribution<int> pick(kThreads, 26);
        for (long n = 0;; n++) {
            const bool last = stop_.load();
            const std::string bytes = code(last ? id : pick(rng)) + "\n";
            long ret, want = long(bytes.size());
            long long pos = 0;
            if (!last && n % 4 == 3) {
                faulty_[id][0] = bytes[0];
                ret = kstub_write_at(f, faulty_[id], bytes.size(), &pos);
                want = kEfault;
                faulted_++;
            } else if (n % 2) {
                ret = kstub_write_at(f, bytes.data(), bytes.size(), &pos);
            } else {
                kstub_set_file_pos(f, 0);
                ret = kstub_write(f, bytes.data(), bytes.size());
            }
            if (ret != want)
                failures_.add("write returned " + std::to_string(ret));
            writes_++;
            if (last)
                return;
        }
    }

    // Reads of the whole file, and now and then into a buffer whose bytes
    // after the first fault.
    void reader(file *f, int id) {
        for (long n = 0; !stop_.load(); n++) {
            char buf[4] = {};
            long ret;
            long long pos = 0;
            if (n % 4 == 3) {
                ret = kstub_read_at(f, faulty_[id], 4, &pos);
                if (ret != kEfault)
                    failures_.add("read into a fault returned " + std::to_string(ret));
                faulted_++;
            } else {
                if (n % 2) {
                    ret = kstub_read_at(f, buf, 4, &pos);
                } else {
                    kstub_set_file_pos(f, 0);
                    ret = kstub_read(f, buf, 4);
                }
                if (ret != 3 || std::strspn(buf, "012") != 3)
                    failures_.add("read returned " + std::to_string(ret) + " \"" +
                                  std::string(buf, ret > 0 ? size_t(ret) : 0) + "\"");
            }
            reads_++;
        }
    }

    static constexpr long kEfault = -14;
    static constexpr size_t kFaultyLen = 8;

    Failures failures_;
    std::atomic<bool> stop_{false}, clock_stop_{false};
    std::atomic<long> writes_{0}, reads_{0}, faulted_{0}, timer_runs_{0};
    // a buffer of each thread's own, all of it but the first byte faulting
    char faulty_[2 * kThreads][kFaultyLen] = {};
};

TEST_F(Threads, WritersReadersAndTimerAgree) {
    load();
    // long runs: no records, only the checks here
    kstub_set_recording(0);
    std::vector<file *> files;
    for (int i = 0; i < 2 * kThreads; i++)
        files.push_back(open_device());
    ASSERT_EQ(std::count(files.begin(), files.end(), nullptr), 0);
    for (char *buf : faulty_)
        kstub_user_fault(buf + 1, kFaultyLen - 1);

    const auto start = std::chrono::steady_clock::now();
    std::thread clock([this] { clock_loop(); });
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreads; i++) {
        workers.emplace_back([this, &files, i] { writer(files[i], i); });
        workers.emplace_back([this, &files, i] { reader(files[kThreads + i], kThreads + i); });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(g_seconds));
    stop_ = true;
    for (std::thread &t : workers)
        t.join();
    clock_stop_ = true;
    clock.join();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d writers, %d readers and the timer for %.2f s: %ld writes and %ld reads "
                "(%ld of these into faults), %ld timer runs\n",
                kThreads, kThreads, took, writes_.load(), reads_.load(), faulted_.load(),
                timer_runs_.load());

    EXPECT_EQ(failures_.count(), 0) << "first: " << failures_.first();
    EXPECT_GT(reads_.load(), 0);
    EXPECT_GT(timer_runs_.load(), 0);

    // The last write of all is some writer's last, and the next period
    // shows it.
    char back[4] = {};
    long long pos = 0;
    ASSERT_EQ(kstub_read_at(files[0], back, 3, &pos), 3);
    const std::string last = back;
    bool a_last_write = false;
    for (int i = 0; i < kThreads; i++)
        a_last_write |= last == code(i);
    EXPECT_TRUE(a_last_write) << "read back " << last;
    kstub_advance_ns(2 * kStepNs);
    const tessivo_host_state after = module_state();
    for (int ch = 0; ch < 3; ch++)
        EXPECT_EQ(after.level[ch], last[ch] - '0') << "channel " << ch;

    tessivo_figure::print("tsan", writes_.load() + reads_.load(), !HasFailure(), took,
                          {{"threads", std::to_string(2 * kThreads)},
                           {"writes", std::to_string(writes_.load())},
                           {"reads", std::to_string(reads_.load())},
                           {"faulted", std::to_string(faulted_.load())},
                           {"timer_runs", std::to_string(timer_runs_.load())}});
}

// Writes made inside the engine's latch, while its timer holds the lock
// and is about to decide to rest: a store observer in the timer's thread
// lets the writer go at a store of the latch and holds the timer there a
// while.  Each write is a change between colours the engine rests at, so
// each must wake it into a latch of its own; the last is shown, resting.
class RacingWriter {
public:
    void arm() {
        std::lock_guard<std::mutex> l(mu_);
        armed_ = true;
        go_ = false;
    }
    // false when no latch came within a second
    bool wait_latch() {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, std::chrono::seconds(1), [this] { return go_; });
    }
    static void on_store(void *ctx, unsigned, uint32_t) {
        auto *r = static_cast<RacingWriter *>(ctx);
        {
            std::lock_guard<std::mutex> l(r->mu_);
            if (!r->armed_)
                return;
            r->armed_ = false;
            r->go_ = true;
        }
        r->cv_.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool armed_ = false, go_ = false;
};

TEST_F(Threads, WritesRacingTheEngineToRestAreNeverLost) {
    load();
    kstub_set_recording(0);
    file *f = open_device();
    ASSERT_NE(f, nullptr);
    RacingWriter race;
    kstub_set_store_observer(RacingWriter::on_store, &race);
    std::thread clock([this] { clock_loop(); });
    static const char *const kSteady[] = {"222", "000", "202", "020", "200", "002"};
    const int writes = int(30 * g_seconds);
    long lost = 0;
    race.arm();
    for (int i = 0; i < writes; i++) {
        const std::string code = kSteady[i % 6];
        long long pos = 0;
        const unsigned long long at = kstub_now_ns();
        ASSERT_EQ(kstub_write_at(f, code.data(), 3, &pos), 3);
        // the next write goes inside this one's latch
        if (i + 1 < writes) {
            lost += !race.wait_latch();
            race.arm();
            continue;
        }
        wait_clock_past(at + kStepNs + 2000000);
    }
    // each write but the first raced a latch; the last is shown, resting
    wait_clock_past(kstub_now_ns() + 2 * kStepNs);
    const tessivo_host_state s = module_state();
    const std::string shown = {char('0' + s.level[0]), char('0' + s.level[1]),
                               char('0' + s.level[2])};
    clock_stop_ = true;
    clock.join();
    kstub_set_store_observer(nullptr, nullptr);
    EXPECT_EQ(lost, 0) << "writes whose latch never came";
    EXPECT_EQ(shown, kSteady[(writes - 1) % 6]);
    EXPECT_TRUE(s.resting);
    EXPECT_EQ(failures_.count(), 0) << "first: " << failures_.first();
    std::printf("%d writes inside the engine's latch, %ld timer runs\n", writes,
                timer_runs_.load());
}

} // namespace
} // namespace tessivo_test

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            tessivo_test::g_seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [gtest flags] [--seconds S]\n", argv[0]);
            return 2;
        }
    }
    if (!(tessivo_test::g_seconds > 0)) {
        std::fprintf(stderr, "--seconds takes a time above 0\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
