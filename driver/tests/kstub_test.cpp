// The stand-in itself: what the driver suites and the virtual board rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "harness.h"
#include "kstub_selftest.h"

namespace tessivo_test {
namespace {

class Stub : public ::testing::Test {
protected:
    void SetUp() override {
        kstub_reset();
        kst_reset();
    }
    void TearDown() override { kst_reset(); }
};

struct MisuseCase {
    kst_case what;
    // Only a fragment is matched, so the rest of the message may change.
    const char *bug; // part of the one bug it must record
};

class StubMisuse : public Stub, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(StubMisuse, IsRecordedAsABug) {
    kst_misuse(GetParam().what);
    std::vector<std::string> bugs = kernel_bugs();
    // Exactly one, so a case's clean-up must not record a second bug. The assertion also stops the
    // test before bugs[0] is read from an empty list.
    ASSERT_EQ(bugs.size(), 1u) << ::testing::PrintToString(bugs);
    EXPECT_NE(bugs[0].find(GetParam().bug), std::string::npos) << bugs[0];
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, StubMisuse,
    ::testing::Values(MisuseCase{KST_ADD_PENDING_TIMER, "already pending"},
                      MisuseCase{KST_ADD_UNSET_TIMER, "never set up"},
                      MisuseCase{KST_STORE_AFTER_UNMAP, "while unmapped"},
                      MisuseCase{KST_STORE_OUTSIDE_BLOCK, "outside the register block"},
                      MisuseCase{KST_USER_ACCESS_IN_TIMER, "in a timer callback"},
                      MisuseCase{KST_DOWN_IN_TIMER, "may sleep"},
                      MisuseCase{KST_DEL_SYNC_IN_OWN_CALLBACK, "own callback"},
                      MisuseCase{KST_SEM_TWICE, "deadlock"},
                      MisuseCase{KST_UP_UNHELD, "nobody holds"},
                      MisuseCase{KST_RELEASE_UNHELD_REGION, "not held"},
                      MisuseCase{KST_UNREGISTER_UNKNOWN_CHRDEV, "not registered"},
                      MisuseCase{KST_CDEV_DEL_UNADDED, "not added"},
                      MisuseCase{KST_CLASS_DESTROY_WITH_DEVICE, "still in it"},
                      MisuseCase{KST_LED_UNREGISTER_TWICE, "LED not registered"},
                      MisuseCase{KST_LED_SLEEPS_IN_TRIGGER, "in a timer callback"},
                      MisuseCase{KST_SLEEP_UNDER_SPINLOCK, "under a spinlock"},
                      MisuseCase{KST_SPIN_IRQS_ON_AND_IN_HARDIRQ, "interrupts on"},
                      MisuseCase{KST_HRTIMER_START_SOFT, "another expiry mode"},
                      MisuseCase{KST_HRTIMER_FORWARD_QUEUED, "queued hrtimer"},
                      MisuseCase{KST_HRTIMER_CANCEL_IN_OWN_CALLBACK, "own callback"}));

// A level is the byte \001 and a digit, while "c" continues the line before. "alert 1" has no
// newline yet, so " and more" joins it at level 1. "info" has ended, so "fresh" starts a line of
// its own at level 4, the level "plain" gets without a prefix.
TEST_F(Stub, PrintkLevelsAndContinuation) {
    printk("\001"
           "1"
           "alert %d",
           1);
    printk("\001"
           "c"
           " and more\n");
    printk("plain\n");
    printk("\001"
           "6"
           "info\n");
    printk("\001"
           "c"
           "fresh\n");
    EXPECT_EQ(kernel_log(), (std::vector<LogLine>{
                                {1, "alert 1 and more\n"},
                                {4, "plain\n"},
                                {6, "info\n"},
                                {4, "fresh\n"},
                            }));
}

// Earliest expiry first, equal ones in the order added, across a wrap.
TEST_F(Stub, TimersRunInExpiryOrder) {
    // Two below the wrap to 0: base + 1 is the largest unsigned long and base + 3 is 1. Comparing
    // expiries as plain numbers would take timers 0 and 2 as due before timer 1.
    const unsigned long base = ~0ul - 1;
    kstub_set_jiffies(base);
    kst_timer_add(0, base + 3);
    kst_timer_add(1, base + 1);
    kst_timer_add(2, base + 3);
    EXPECT_EQ(kstub_run_timers(), 0u);
    EXPECT_EQ(kstub_tick(1), 1u);
    // Jiffies go through 0 to 1, where timers 0 and 2 are both due and run in the order they were
    // added.
    EXPECT_EQ(kstub_tick(2), 2u);
    int fired[4] = {};
    ASSERT_EQ(kst_fired(fired, 4), 3);
    EXPECT_EQ(std::vector<int>(fired, fired + 3), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(kstub_timers_pending(), 0u);
}

// Runs are counted with recording off too, where their records stop; a
// reset starts the count again.
TEST_F(Stub, TimerCallbacksAreCountedWithRecordingOff) {
    kst_timer_add(0, 1);
    EXPECT_EQ(kstub_tick(1), 1u);
    kstub_set_recording(0);
    kst_timer_add(1, 2);
    kst_timer_add(2, 2);
    EXPECT_EQ(kstub_tick(1), 2u);
    // Timer 0 ran while recording was on, timers 1 and 2 after it was off: one record, three
    // callbacks.
    EXPECT_EQ(kstub_timer_run_count(), 1u);
    EXPECT_EQ(kstub_timer_callbacks(), 3u);
    kstub_reset();
    EXPECT_EQ(kstub_timer_callbacks(), 0u);
}

// The clock stops at each hrtimer expiry on its way, to the nanosecond;
// at one instant the hard-interrupt hrtimer runs before a due timer_list.
TEST_F(Stub, HrtimersRunAtTheirNanosecondBeforeTheTick) {
    const unsigned long long t0 = kstub_now_ns(), tick = 1000000000ull / 100;
    kst_timer_add(0, kstub_jiffies() + 1);
    kst_hrtimer_start(t0 + tick, 0, 0);
    EXPECT_EQ(kstub_advance_ns(tick - 1), 0u);
    EXPECT_EQ(kstub_advance_ns(1), 2u);
    int fired[4] = {};
    ASSERT_EQ(kst_fired(fired, 4), 2);
    EXPECT_EQ(std::vector<int>(fired, fired + 2), (std::vector<int>{KST_HRTIMER, 0}));

    kst_hrtimer_start(kstub_now_ns() + 2500000, 0, 0);
    const size_t first = kstub_timer_run_count();
    EXPECT_EQ(kstub_tick(1), 1u);
    std::vector<kstub_timer_run> runs = timer_runs_since(first);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].hrtimer);
    EXPECT_EQ(runs[0].ns, t0 + tick + 2500000);
    EXPECT_EQ(kstub_now_ns(), t0 + 2 * tick);
    EXPECT_EQ(kstub_jiffies(), 2u);
}

// A restart queues the hrtimer at the expiry its callback moved it to; a
// clock set past several periods runs it once, the missed ones skipped.
// Cancelling takes it off, queued or not.
TEST_F(Stub, HrtimerRestartsFromItsForwardedExpiry) {
    const unsigned long long t0 = kstub_now_ns(), period = 3000000;
    kst_hrtimer_start(t0 + period, period, 100);
    EXPECT_EQ(kstub_advance_ns(4 * period), 4u);
    unsigned long long due = 0;
    ASSERT_TRUE(kstub_next_hrtimer(&due));
    EXPECT_EQ(due, t0 + 5 * period);
    kstub_set_ns(t0 + 7 * period + 1);
    EXPECT_EQ(kstub_run_timers(), 1u);
    ASSERT_TRUE(kstub_next_hrtimer(&due));
    EXPECT_EQ(due, t0 + 8 * period);
    EXPECT_EQ(kst_hrtimer_cancel(), 1);
    EXPECT_FALSE(kstub_next_hrtimer(nullptr));
    EXPECT_EQ(kst_hrtimer_cancel(), 0);
    EXPECT_EQ(kstub_timers_pending(), 0u);
}

// HZ is set before a load and a reset forgets it; a rate of none, or a
// change under a pending timer, whose expiry is in the old ticks, is a bug.
TEST_F(Stub, HzIsSetBeforeALoad) {
    EXPECT_EQ(kstub_hz(), 100);
    kstub_set_hz(250);
    EXPECT_EQ(kstub_hz(), 250);
    EXPECT_EQ(kernel_bugs(), std::vector<std::string>{});
    // The refused rate leaves 250 in force.
    kstub_set_hz(0);
    EXPECT_EQ(kstub_hz(), 250);
    kst_timer_add(0, 5);
    kstub_set_hz(1000);
    EXPECT_EQ(kernel_bugs(),
              (std::vector<std::string>{"kstub_set_hz of 0", "kstub_set_hz with a timer pending"}));
    // This also drops the bugs provoked above and the pending timer.
    kstub_reset();
    EXPECT_EQ(kstub_hz(), 100);
}

TEST_F(Stub, StoreObserverSeesEveryStoreInOrder) {
    std::vector<kstub_store> seen;
    // The lambda captures nothing, so that it converts to a plain function pointer; the vector
    // reaches it through ctx.
    kstub_set_store_observer(
        [](void *ctx, unsigned offset, uint32_t value) {
            static_cast<std::vector<kstub_store> *>(ctx)->push_back({offset, value});
        },
        &seen);
    // With recording off the store count stays at 0, which shows that the observer doesn't depend
    // on it.
    kstub_set_recording(0);
    kst_store(BCM2835_GPSET0, 0x30);
    kst_store(BCM2835_GPCLR0, 0x10);
    EXPECT_EQ(seen, (std::vector<kstub_store>{{BCM2835_GPSET0, 0x30}, {BCM2835_GPCLR0, 0x10}}));
    EXPECT_EQ(kstub_store_count(), 0u);
    // Setting 0x30 raises bits 4 and 5, and clearing 0x10 drops bit 4, which leaves 0x20.
    EXPECT_EQ(kstub_gpio_levels(), 0x20u);
    EXPECT_EQ(kstub_reg(BCM2835_GPLEV0), 0x20u);
}

TEST_F(Stub, UserCopiesStopAtTheFault) {
    char src[8] = "abcdefg", dst[8];
    kstub_user_fault(src + 5, 1);
    // The fill tells bytes that were zeroed from bytes that were never touched.
    std::memset(dst, 'x', sizeof dst);
    // The result is the number of bytes not copied: five of eight arrive before the fault at index
    // 5, and the last three are zeroed.
    EXPECT_EQ(kstub_copy_from_user(dst, src, 8), 3u);
    EXPECT_EQ(std::string(dst, 8), std::string("abcde\0\0\0", 8));
    int v = 0;
    EXPECT_EQ(kst_get_user_byte(src + 4, &v), 0);
    EXPECT_EQ(v, 'e');
    EXPECT_EQ(kst_get_user_byte(src + 5, &v), -EFAULT);
    EXPECT_EQ(v, 0);
    // A null user pointer is an ordinary fault with an error code, not a kernel bug.
    EXPECT_EQ(kst_get_user_byte(nullptr, &v), -EFAULT);
    EXPECT_EQ(kernel_bugs(), std::vector<std::string>{});
}

// A clock thread runs a callback; del_timer_sync on another thread returns
// only after that run, as unload relies on.
TEST_F(Stub, DelTimerSyncWaitsForRunningCallback) {
    // Static, so that the hook can use them without a capture and still convert to a function
    // pointer. They keep their values between runs of the test, hence the assignments below.
    static std::atomic<bool> in_callback, release;
    in_callback = false;
    release = false;
    kst_set_hook([](int) {
        in_callback = true;
        while (!release)
            std::this_thread::yield();
    });
    kst_timer_add(0, 0);
    std::thread clock([] { kstub_run_timers(); });
    // The delete must start while the callback is running; earlier it could take the timer off
    // while still pending, and the callback would never run.
    while (!in_callback)
        std::this_thread::yield();
    std::atomic<bool> deleted{false};
    std::thread unload([&] {
        kst_timer_del_sync(0);
        deleted = true;
    });
    // Gives a delete that doesn't wait the time to return. A slow thread can't make a correct one
    // fail, since it can't finish before release is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(deleted) << "returned while the callback ran";
    // Must come before the joins: the callback spins until this is set, and the delete waits for
    // the callback.
    release = true;
    unload.join();
    clock.join();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(kernel_bugs(), std::vector<std::string>{});
}

TEST_F(Stub, SemaphoreBlocksAnotherThreadUntilUp) {
    kst_sem_init(1);
    ASSERT_EQ(kst_down_interruptible(), 0);
    EXPECT_EQ(kstub_held_now().semaphores, 1);
    std::atomic<bool> got{false};
    std::thread other([&] {
        if (kst_down_interruptible() == 0) {
            got = true;
            kst_up();
        }
    });
    // Time for the other thread to reach its down; it can't get the semaphore before the up below,
    // however late it starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);
    // Has to come before the join, as the other thread may be blocked until then.
    kst_up();
    other.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(kstub_held_now().semaphores, 0);
    // An injected failure must return its error without taking the semaphore, so the held count
    // stays at 0 and no up is owed.
    kstub_fail(KSTUB_DOWN_INTERRUPTIBLE, -EINTR);
    EXPECT_EQ(kst_down_interruptible(), -EINTR);
    EXPECT_EQ(kstub_held_now().semaphores, 0);
    EXPECT_EQ(kernel_bugs(), std::vector<std::string>{});
}

} // namespace
} // namespace tessivo_test
