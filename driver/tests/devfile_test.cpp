// /dev/tessivo: the three-byte file of requested levels.
#include "devfile_cases.h"
#include "harness.h"

#include <cstring>
#include <thread>

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessivo_test {
namespace {

class DevFile : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        load();
        f_ = open_device();
        ASSERT_NE(f_, nullptr);
    }

    static std::vector<int> requests() {
        tessivo_host_state s = module_state();
        return {s.request[0], s.request[1], s.request[2]};
    }

    static void set_requests(const char *rgb) {
        for (int ch = 0; ch < 3; ch++)
            tessivo_host_set_request(tessivo_host_channel(ch), rgb[ch] - '0');
    }

    // the lock is free again and no access to user memory went unlocked
    static void expect_lock_released(size_t first_access = 0) {
        EXPECT_EQ(kstub_held_now().semaphores, 0);
        for (const kstub_user_access &a : user_accesses_since(first_access))
            EXPECT_TRUE(a.locked) << "user access outside the lock";
    }

    file *f_ = nullptr;
};

// A byte b becomes b - '0' limited to 0..2, as unsigned: bytes above 127
// are large, not negative.  Every byte on every channel position.
TEST_F(DevFile, EveryByteValueClampsOnEveryPosition) {
    for (int pos = 0; pos < 3; pos++)
        for (int b = 0; b < 256; b++) {
            set_requests("111");
            const char byte = char(b);
            long long p = pos;
            ASSERT_EQ(kstub_write_at(f_, &byte, 1, &p), 1);
            EXPECT_EQ(p, pos + 1);
            int want = b < '1' ? 0 : b == '1' ? 1 : 2;
            std::vector<int> expect = {1, 1, 1};
            expect[pos] = want;
            ASSERT_EQ(requests(), expect) << "byte " << b << " at " << pos;
            char back = 0;
            p = pos;
            ASSERT_EQ(kstub_read_at(f_, &back, 1, &p), 1);
            EXPECT_EQ(back, char('0' + want));
        }
    expect_lock_released();
}

// Each write where it lands, on a fresh open; the requests then.
TEST_F(DevFile, WriteCases) {
    for (const devfile_case &c : devfile_cases) {
        SCOPED_TRACE(c.name);
        set_requests(c.before);
        file *g = open_device();
        ASSERT_NE(g, nullptr);
        for (const devfile_write &w : c.writes) {
            if (!w.bytes)
                break;
            const bool own = w.pos == DEVFILE_FILE_POS;
            long long pos = own ? kstub_file_pos(g) : w.pos;
            const long long start = pos;
            const long ret =
                own ? kstub_write(g, w.bytes, w.len) : kstub_write_at(g, w.bytes, w.len, &pos);
            EXPECT_EQ(ret, w.ret);
            EXPECT_EQ(own ? kstub_file_pos(g) : pos, start + w.ret);
        }
        std::vector<int> after;
        for (int ch = 0; ch < 3; ch++)
            after.push_back(c.after[ch] - '0');
        EXPECT_EQ(requests(), after);
    }
    expect_lock_released();
}

TEST_F(DevFile, SecondWriteOnSameFileIsCountedNotApplied) {
    EXPECT_EQ(kstub_write(f_, "012", 3), 3);
    EXPECT_EQ(kstub_write(f_, "222\n", 4), 4);
    EXPECT_EQ(requests(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(kstub_file_pos(f_), 7);
    // a new open starts at 0 again, and closing left the colour alone
    file *g = open_device();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(kstub_write(g, "2", 1), 1);
    EXPECT_EQ(requests(), (std::vector<int>{2, 1, 2}));
    expect_lock_released();
}

TEST_F(DevFile, EmptyWriteChangesNothing) {
    set_requests("120");
    for (long long pos : {0LL, 2LL, 5LL}) {
        size_t accesses = kstub_user_access_count();
        long long p = pos;
        EXPECT_EQ(kstub_write_at(f_, "222", 0, &p), 0);
        EXPECT_EQ(p, pos);
        EXPECT_EQ(kstub_user_access_count(), accesses) << "read user memory";
    }
    EXPECT_EQ(requests(), (std::vector<int>{1, 2, 0}));
    expect_lock_released();
}

// Reads report the requests (not the latched levels) without a line feed.
TEST_F(DevFile, ReadsTwoThenOneThenEndOfFile) {
    EXPECT_EQ(kstub_write(f_, "210\n", 4), 4);
    file *g = open_device();
    ASSERT_NE(g, nullptr);
    char buf[16] = {};
    EXPECT_EQ(kstub_read(g, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "21");
    EXPECT_EQ(kstub_read(g, buf, 1), 1);
    EXPECT_EQ(buf[0], '0');
    EXPECT_EQ(kstub_read(g, buf, sizeof buf), 0);
    EXPECT_EQ(kstub_file_pos(g), 3);

    file *h = open_device();
    ASSERT_NE(h, nullptr);
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(kstub_read(h, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 4), "210x");
    EXPECT_EQ(module_state().level[0], 0) << "no timer ran, yet the request is read";

    set_requests(devfile_reads_before);
    for (const devfile_read &c : devfile_reads) {
        long long p = c.pos;
        std::memset(buf, 0, sizeof buf);
        EXPECT_EQ(kstub_read_at(h, buf, c.count, &p), c.ret) << "at " << c.pos;
        EXPECT_EQ(std::string(buf), c.data) << "at " << c.pos;
        EXPECT_EQ(p, c.pos + c.ret);
    }
    expect_lock_released();
}

// A fault at byte k: the bytes before it keep their effect and their step
// of the position, the call returns -EFAULT, the lock is free again.
TEST_F(DevFile, WriteFaultPartWayKeepsEarlierBytes) {
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(testing::Message() << "fault at byte " << k);
        set_requests("000");
        char data[] = "2221";
        kstub_clear_user_faults();
        kstub_user_fault(data + k, 1);
        long long pos = 0;
        EXPECT_EQ(kstub_write_at(f_, data, 4, &pos), -EFAULT);
        EXPECT_EQ(pos, k);
        std::vector<int> want = {0, 0, 0};
        for (int i = 0; i < k; i++)
            want[i] = 2;
        EXPECT_EQ(requests(), want);
        expect_lock_released();
    }
}

TEST_F(DevFile, ReadFaultPartWay) {
    set_requests("201");
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(testing::Message() << "fault at byte " << k);
        char buf[3] = {'x', 'x', 'x'};
        kstub_clear_user_faults();
        kstub_user_fault(buf + k, 1);
        long long pos = 0;
        EXPECT_EQ(kstub_read_at(f_, buf, 3, &pos), -EFAULT);
        EXPECT_EQ(std::string(buf, size_t(k)), std::string("201", size_t(k)));
        EXPECT_EQ(pos, k);
        expect_lock_released();
    }
}

// A signal ends the wait for the lock: -ERESTARTSYS, nothing read or
// changed, the position where it was.
TEST_F(DevFile, InterruptedWaitChangesNothing) {
    set_requests("120");
    kstub_fail(KSTUB_DOWN_INTERRUPTIBLE, -EINTR);
    size_t accesses = kstub_user_access_count();
    char buf[4] = {'x', 'x', 'x', 'x'};
    long long pos = 0;
    EXPECT_EQ(kstub_write_at(f_, "222", 3, &pos), kErestartsys);
    EXPECT_EQ(kstub_read_at(f_, buf, 3, &pos), kErestartsys);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(std::string(buf, 4), "xxxx");
    EXPECT_EQ(kstub_user_access_count(), accesses);
    EXPECT_GE(kstub_calls(KSTUB_DOWN_INTERRUPTIBLE), 2u);
    kstub_clear_failures();
    EXPECT_EQ(requests(), (std::vector<int>{1, 2, 0}));
    expect_lock_released();
}

// Only the bytes on positions 0..2 are read; the rest of a huge buffer is
// counted without being touched (all of it faults here).
TEST_F(DevFile, HugeWriteReadsOnlyChannelBytes) {
    struct {
        long long pos;
        size_t valid; // bytes of the buffer that may be read
        std::vector<int> after;
    } cases[] = {{0, 3, {2, 1, 2}}, {1, 2, {0, 2, 1}}, {2, 1, {0, 0, 2}}, {3, 0, {0, 0, 0}}};
    static char data[] = "212";
    // the most write(2) hands a driver at once (MAX_RW_COUNT), on 32 bits too
    const long cap = 0x7ffff000;
    const size_t huge = cap;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.pos);
        set_requests("000");
        kstub_clear_user_faults();
        kstub_user_fault(data + c.valid, SIZE_MAX);
        size_t first = kstub_user_access_count();
        long long pos = c.pos;
        EXPECT_EQ(kstub_write_at(f_, data, huge, &pos), long(huge));
        EXPECT_EQ(pos, c.pos + (long long)huge);
        EXPECT_EQ(requests(), c.after);
        std::vector<kstub_user_access> acc = user_accesses_since(first);
        EXPECT_EQ(acc.size(), c.valid);
        for (const kstub_user_access &a : acc)
            EXPECT_FALSE(a.faulted);
        expect_lock_released(first);
    }
    // and through write(2): the largest count it takes (SSIZE_MAX), capped as
    // the kernel caps it
    kstub_clear_user_faults();
    kstub_user_fault(data + 3, SIZE_MAX);
    kstub_set_file_pos(f_, 0);
    EXPECT_EQ(kstub_write(f_, data, SIZE_MAX / 2), cap);
    EXPECT_EQ(kstub_file_pos(f_), cap);
}

// read(2) and write(2) refuse a position that the count would carry past
// the top, as the kernel's checks do before the driver is called; up to
// the top is fine.
TEST_F(DevFile, PositionPastTheTopIsRefused) {
    const long long top = 0x7fffffffffffffffLL;
    struct {
        long long pos;
        size_t count;
        long write, read; // what each returns
    } cases[] = {{top - 4, 4, 4, 0},
                 {top - 3, 4, -EINVAL, -EINVAL},
                 {top, 1, -EINVAL, -EINVAL},
                 {top, 0, 0, 0},
                 {-1, 1, -EINVAL, -EINVAL}};
    char data[4] = {'2', '2', '2', '\n'};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.pos << ", " << c.count << " bytes");
        kstub_set_file_pos(f_, c.pos);
        EXPECT_EQ(kstub_write(f_, data, c.count), c.write);
        EXPECT_EQ(kstub_file_pos(f_), c.pos + std::max(c.write, 0L));
        kstub_set_file_pos(f_, c.pos);
        EXPECT_EQ(kstub_read(f_, data, c.count), c.read);
        EXPECT_EQ(kstub_file_pos(f_), c.pos);
    }
    EXPECT_EQ(requests(), (std::vector<int>{0, 0, 0}));
    expect_lock_released();
}

// A user page that is not there until the test hands it in: a copy that
// touches it sleeps in the page fault, as it can in the kernel.
class SleepingPage {
public:
    SleepingPage() {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        void *mem =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED)
            return;
        mem_ = static_cast<char *>(mem);
        mem_[page_ - 1] = 0; // the first page is there
#ifdef UFFD_USER_MODE_ONLY
        uffd_ = int(syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY));
#endif
        if (uffd_ < 0)
            uffd_ = int(syscall(SYS_userfaultfd, O_CLOEXEC));
        uffdio_api api = {};
        api.api = UFFD_API;
        uffdio_register reg = {};
        reg.range.start = reinterpret_cast<uintptr_t>(mem_ + page_);
        reg.range.len = page_;
        reg.mode = UFFDIO_REGISTER_MODE_MISSING;
        if (uffd_ < 0 || ioctl(uffd_, UFFDIO_API, &api) != 0 ||
            ioctl(uffd_, UFFDIO_REGISTER, &reg) != 0) {
            why_ = std::string("no userfaultfd here: ") + std::strerror(errno);
            return;
        }
    }
    ~SleepingPage() {
        hand_in("");
        if (uffd_ >= 0)
            close(uffd_);
        if (mem_)
            munmap(mem_, 2 * page_);
    }

    // empty when it works
    const std::string &why_not() const {
        return why_;
    }
    // the last byte of the first page; the second page follows it
    char *edge() {
        return mem_ + page_ - 1;
    }
    // true once a copy sleeps on the second page
    bool wait_fault(int timeout_ms) {
        pollfd p = {uffd_, POLLIN, 0};
        uffd_msg msg;
        return poll(&p, 1, timeout_ms) == 1 && read(uffd_, &msg, sizeof msg) == sizeof msg &&
               msg.event == UFFD_EVENT_PAGEFAULT;
    }
    // the second page arrives, starting with bytes; the copy goes on
    void hand_in(const std::string &bytes) {
        if (handed_ || why_.size() || !mem_)
            return;
        std::vector<char> content(page_, 0);
        std::memcpy(content.data(), bytes.data(), std::min(bytes.size(), page_));
        uffdio_copy copy = {};
        copy.dst = reinterpret_cast<uintptr_t>(mem_ + page_);
        copy.src = reinterpret_cast<uintptr_t>(content.data());
        copy.len = page_;
        handed_ = ioctl(uffd_, UFFDIO_COPY, &copy) == 0;
    }

private:
    size_t page_ = 0;
    char *mem_ = nullptr;
    int uffd_ = -1;
    bool handed_ = false;
    std::string why_;
};

// A write whose later bytes sleep in a page fault: the periods that pass
// meanwhile (a half colour keeps the engine running) show the old colour,
// not the bytes copied so far; the new one is taken over whole at the
// next step after the write.
TEST_F(DevFile, LatchDuringASleepingCopySeesNoPartColour) {
    SleepingPage page;
    if (!page.why_not().empty())
        GTEST_SKIP() << page.why_not();
    set_requests("111");
    run_steps(4);
    char *buf = page.edge(); // "2", then "22" on the page not yet there
    buf[0] = '2';
    long written = 0;
    std::thread writer([&] { written = kstub_write(f_, buf, 3); });
    const bool sleeping = page.wait_fault(5000);
    if (sleeping)
        for (int i = 0; i < 4; i++) {
            run_steps(2);
            tessivo_host_state s = module_state();
            EXPECT_EQ((std::vector<int>{s.level[0], s.level[1], s.level[2]}),
                      (std::vector<int>{1, 1, 1}))
                << "period " << i << " while the copy sleeps";
        }
    page.hand_in("22");
    writer.join();
    ASSERT_TRUE(sleeping) << "the write never touched the missing page";
    EXPECT_EQ(written, 3);
    run_steps(1);
    tessivo_host_state s = module_state();
    EXPECT_EQ((std::vector<int>{s.level[0], s.level[1], s.level[2]}), (std::vector<int>{2, 2, 2}));
    expect_lock_released();
}

} // namespace
} // namespace tessivo_test
