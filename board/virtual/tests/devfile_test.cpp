// The mounted board against the same module run in-process through the host
// harness: every system call's result, the read-back and the lines of a
// whole PWM period must agree.  Also the picker's own sequence, shell use,
// locks, the node's access and the real clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kstub.h"
#include "node_calls.h"
#include "support.h"
#include "tessivo_host.h"

namespace vboard {
namespace {

constexpr uint32_t kLines = (1u << 17) | (1u << 27) | (1u << 22);

// The module in this process, ticked by hand: what the board must show.
class Reference {
public:
    Reference() {
        kstub_reset();
        EXPECT_EQ(tessivo_host_load(), 0);
    }
    ~Reference() {
        for (file *f : files_)
            kstub_release(f);
        EXPECT_EQ(tessivo_host_unload(), 0);
        EXPECT_EQ(kstub_bug_count(), 0u);
    }

    file *open() {
        int err = 0;
        file *f = kstub_open("tessivo", &err);
        EXPECT_NE(f, nullptr) << err;
        files_.push_back(f);
        return f;
    }

    // the line levels of each jiffy of the next whole period: counted in
    // timer runs, the first of which latches, then every max_level-th
    std::vector<uint32_t> next_period() {
        tessivo_host_pwm pwm{};
        EXPECT_EQ(tessivo_host_reported_pwm(&pwm), 0);
        if (pwm.max_level <= 0 || pwm.interval <= 0)
            return {};
        for (int i = 0; i < 100; i++) {
            const unsigned long long first = kstub_timer_callbacks();
            kstub_tick(1);
            bool latch = false;
            for (unsigned long long run = first; run < kstub_timer_callbacks(); run++)
                latch |= run % (unsigned long long)pwm.max_level == 0;
            if (latch)
                break;
        }
        std::vector<uint32_t> wave = {kstub_gpio_levels() & kLines};
        for (int i = 1; i < pwm.max_level * pwm.interval; i++) {
            kstub_tick(1);
            wave.push_back(kstub_gpio_levels() & kLines);
        }
        return wave;
    }

    std::string read_back() {
        file *f = open();
        char buf[16];
        const long n = kstub_read(f, buf, sizeof buf);
        return n < 0 ? "error " + std::to_string(n) : std::string(buf, size_t(n));
    }

private:
    std::vector<file *> files_;
};

std::string mount_read_back(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return std::string("open: ") + std::strerror(errno);
    char buf[16];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n < 0 ? "error " + std::to_string(-errno) : std::string(buf, size_t(n));
}

std::string wave_text(const std::vector<uint32_t> &w) {
    std::string s;
    for (uint32_t v : w) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " %x", v);
        s += buf;
    }
    return s;
}

class MountedBoard : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_FUSE();
        path_ = dir_.file("tessivo");
        // at the HZ of the in-process reference
        board_ = std::make_unique<BoardRun>(std::vector<std::string>{
            "--mount", path_, "--trace", "--hz", std::to_string(tessivo_host_hz)});
        ASSERT_TRUE(board_->wait_ready()) << board_->output();
    }

    void TearDown() override {
        if (!board_)
            return;
        board_->signal(SIGTERM);
        EXPECT_EQ(board_->wait_exit(10000), 0) << board_->output();
        EXPECT_FALSE(is_mounted(path_));
        EXPECT_FALSE(path_exists(path_));
    }

    // The board's lines settle on `want` within a few periods.
    void expect_wave(const std::vector<uint32_t> &want, const std::string &what) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (board_->last_wave() != want && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(wave_text(board_->last_wave()), wave_text(want)) << what;
    }

    TempDir dir_;
    std::string path_;
    std::unique_ptr<BoardRun> board_;
};

struct Step {
    char op; // w write, p pwrite, r read, q pread, l flock(LOCK_EX | LOCK_NB)
    std::string data;
    long long pos = 0;
    size_t count = 0;
};

struct Case {
    const char *name;
    const char *before;
    int flags;
    std::vector<Step> steps;
};

std::string big(size_t n, char c) {
    return std::string(n, c);
}

// The harness's device-file cases, and the ways the picker and a shell open
// the node, through the mount.
const Case kCases[] = {
    {"picker sequence", "000", O_RDWR, {{'l', ""}, {'w', "210\n"}}},
    {"shell redirect", "222", O_WRONLY | O_CREAT | O_TRUNC, {{'w', "120\n"}}},
    {"append is position 0", "000", O_WRONLY | O_APPEND, {{'w', "201"}, {'w', "2"}}},
    {"clamped digits", "000", O_RDWR, {{'w', "9a0"}}},
    {"control bytes are 0", "222", O_RDWR, {{'w', " \n\t"}}},
    {"high bytes are 2",
     "000",
     O_RDWR,
     {{'w', std::string("\xff\x80"
                        "1",
                        3)}}},
    {"single byte sets red only", "222", O_RDWR, {{'w', "1"}}},
    {"pwrite at 1", "000", O_RDWR, {{'p', "21", 1}}},
    {"pwrite one at 1", "000", O_RDWR, {{'p', "2", 1}}},
    {"pwrite at 2 with line feed", "111", O_RDWR, {{'p', "0\n", 2}}},
    {"pwrite at 3 is counted, ignored", "111", O_RDWR, {{'p', "000", 3}}},
    {"pwrite far away", "111", O_RDWR, {{'p', "0", 1000}}},
    {"second write continues at 3", "000", O_RDWR, {{'w', "012"}, {'w', "222\n"}}},
    {"empty write", "120", O_RDWR, {{'w', ""}, {'w', "2"}}},
    {"write of a mebibyte", "000", O_WRONLY, {{'w', big(1 << 20, '1')}}},
    {"reads two, one, end", "210", O_RDWR, {{'r', "", 0, 2}, {'r', "", 0, 1}, {'r', "", 0, 16}}},
    {"preads",
     "201",
     O_RDONLY,
     {{'q', "", 1, 16}, {'q', "", 2, 1}, {'q', "", 0, 0}, {'q', "", 3, 1}, {'q', "", 99, 4}}},
    {"read then write goes on from 2", "000", O_RDWR, {{'r', "", 0, 2}, {'w', "2"}}},
};

struct Result {
    long ret;
    std::string data;
    bool operator==(const Result &o) const { return ret == o.ret && data == o.data; }
};

std::ostream &operator<<(std::ostream &os, const Result &r) {
    return os << r.ret << " " << ::testing::PrintToString(r.data.substr(0, 32));
}

Result mount_step(int fd, const Step &s) {
    std::vector<char> buf(s.count + 1);
    ssize_t n = -1;
    switch (s.op) {
    case 'w':
        n = ::write(fd, s.data.data(), s.data.size());
        break;
    case 'p':
        n = ::pwrite(fd, s.data.data(), s.data.size(), s.pos);
        break;
    case 'r':
        n = ::read(fd, buf.data(), s.count);
        break;
    case 'q':
        n = ::pread(fd, buf.data(), s.count, s.pos);
        break;
    case 'l':
        n = ::flock(fd, LOCK_EX | LOCK_NB);
        break;
    }
    if (n < 0)
        return {-errno, ""};
    const bool reads = s.op == 'r' || s.op == 'q';
    return {long(n), reads ? std::string(buf.data(), size_t(n)) : ""};
}

Result reference_step(file *f, const Step &s) {
    std::vector<char> buf(s.count + 1);
    long long pos = s.pos;
    long n = 0;
    switch (s.op) {
    case 'w':
        n = kstub_write(f, s.data.data(), s.data.size());
        break;
    case 'p':
        n = kstub_write_at(f, s.data.data(), s.data.size(), &pos);
        break;
    case 'r':
        n = kstub_read(f, buf.data(), s.count);
        break;
    case 'q':
        n = kstub_read_at(f, buf.data(), s.count, &pos);
        break;
    case 'l':
        n = 0;
        break;
    }
    const bool reads = s.op == 'r' || s.op == 'q';
    return {n, reads && n > 0 ? std::string(buf.data(), size_t(n)) : ""};
}

void set_colour(const std::string &path, Reference &ref, const char *code) {
    const std::string text = std::string(code) + "\n";
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
    ASSERT_EQ(kstub_write(ref.open(), text.data(), text.size()), long(text.size()));
}

TEST_F(MountedBoard, AgreesWithTheModuleInProcess) {
    Reference ref;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        set_colour(path_, ref, c.before);
        expect_wave(ref.next_period(), std::string("before: ") + c.before);

        const int fd = ::open(path_.c_str(), c.flags, 0666);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        file *f = ref.open();
        for (size_t i = 0; i < c.steps.size(); i++)
            EXPECT_EQ(mount_step(fd, c.steps[i]), reference_step(f, c.steps[i]))
                << "step " << i << " '" << c.steps[i].op << "'";
        ::close(fd);

        EXPECT_EQ(mount_read_back(path_), ref.read_back());
        expect_wave(ref.next_period(), "after");
    }
}

// Bytes that end where an unmapped page begins: a copy past them faults.
class FaultingBuffer {
public:
    FaultingBuffer() {
        page_ = long(sysconf(_SC_PAGESIZE));
        base_ = static_cast<char *>(mmap(nullptr, size_t(2 * page_), PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        munmap(base_ + page_, size_t(page_));
    }
    ~FaultingBuffer() { munmap(base_, size_t(page_)); }
    // n bytes, the last before the fault
    char *last(size_t n, const char *bytes = nullptr) {
        char *p = base_ + page_ - long(n);
        if (bytes)
            std::memcpy(p, bytes, n);
        return p;
    }

private:
    long page_;
    char *base_;
};

// One call of the table on a fresh descriptor: its result, or -errno.
long node_call(node_call call, const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0)
        return -1000 - errno;
    FaultingBuffer fault;
    char buf[8];
    int n = 0;
    struct stat st;
    long r = -1;
    errno = 0;
    const auto maps = [&](int flags) {
        void *p = mmap(nullptr, 4096, PROT_READ, flags, fd, 0);
        if (p == MAP_FAILED)
            return -1;
        munmap(p, 4096);
        return 0;
    };
    const auto opens = [&](int flags) {
        const int other = ::open(path.c_str(), flags);
        if (other < 0)
            return -1;
        ::close(other);
        return 0;
    };
    switch (call) {
    case NODE_PWRITE_AT_1:
        r = ::pwrite(fd, "2", 1, 1);
        break;
    case NODE_PREAD_AT_1:
        r = ::pread(fd, buf, sizeof buf, 1);
        break;
    case NODE_LSEEK_SET_1:
        r = ::lseek(fd, 1, SEEK_SET);
        break;
    case NODE_WRITE_THIRD_BYTE_FAULTS:
        r = ::write(fd, fault.last(2, "22"), 3);
        break;
    case NODE_READ_SECOND_BYTE_FAULTS:
        r = ::read(fd, fault.last(1), 3);
        break;
    case NODE_FTRUNCATE:
        r = ::ftruncate(fd, 0);
        break;
    case NODE_TRUNCATE:
        r = ::truncate(path.c_str(), 0);
        break;
    case NODE_FSYNC:
        r = ::fsync(fd);
        break;
    case NODE_FDATASYNC:
        r = ::fdatasync(fd);
        break;
    case NODE_FIONREAD:
        r = ::ioctl(fd, FIONREAD, &n);
        break;
    case NODE_IOCTL_OTHER:
        r = ::ioctl(fd, _IO('T', 0x7f));
        break;
    case NODE_MMAP_SHARED:
        r = maps(MAP_SHARED);
        break;
    case NODE_MMAP_PRIVATE:
        r = maps(MAP_PRIVATE);
        break;
    case NODE_OPEN_O_DIRECT:
        r = opens(O_RDWR | O_DIRECT);
        break;
    case NODE_OPEN_O_TRUNC:
        r = opens(O_WRONLY | O_TRUNC);
        break;
    case NODE_FLOCK_EX_NB:
        r = ::flock(fd, LOCK_EX | LOCK_NB);
        break;
    case NODE_SETFL_O_DIRECT:
        r = ::fcntl(fd, F_SETFL, O_DIRECT);
        break;
    case NODE_FSTAT_IS_CHR:
        r = ::fstat(fd, &st) == 0 ? S_ISCHR(st.st_mode) : -1;
        break;
    }
    const long ret = r < 0 ? -errno : r;
    ::close(fd);
    return ret;
}

// The table of calls: the real node's answer wherever FUSE allows it, and
// a reason on every row where it does not.
TEST_F(MountedBoard, CallsAnswerAsTheRealNodeSaveTheListed) {
    for (const node_call_row &row : node_calls) {
        SCOPED_TRACE(row.name);
        const int fd = ::open(path_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "000", 3), 3);
        ::close(fd);
        EXPECT_EQ(node_call(row.call, path_), row.virtual_board);
        EXPECT_EQ(row.why == nullptr, row.real_node == row.virtual_board);
        // on both, the bytes before the fault apply
        if (row.call == NODE_WRITE_THIRD_BYTE_FAULTS) {
            EXPECT_EQ(mount_read_back(path_), "220");
        }
    }
}

// What the picker does for one colour, and what a user types in a shell;
// the terminal shows each change of colour.
TEST_F(MountedBoard, PickerAndShellUse) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    // a second picker meanwhile finds the node locked
    const int other = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(::write(fd, "210\n", 4), 4);
    ::close(fd);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "closing dropped the lock";
    ::close(other);
    EXPECT_TRUE(board_->wait_line(
        [](const std::string &l) { return l == "LED 210: red full, green half, blue off"; }, 3000))
        << board_->output();

    int status = -1;
    shell("echo 012 > '" + path_ + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shell("cat '" + path_ + "'", &status), "012");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(board_->wait_line(
        [](const std::string &l) { return l == "LED 012: red off, green half, blue full"; }, 3000))
        << board_->output();

    // dd at a position, told not to truncate: the node stats as a regular
    // file, so dd would not pass over the refused ftruncate as it does for
    // a device; truncate(1) fails, as on the real node
    shell("printf 2 | dd of='" + path_ + "' bs=1 seek=1 conv=notrunc 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    shell("truncate -s 0 '" + path_ + "' 2>/dev/null", &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(shell("cat '" + path_ + "'"), "022");
}

// The node's access as the udev rule gives it, enforced by the kernel.
TEST_F(MountedBoard, AccessAsTheUdevRuleGivesIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the udev rule's access needs the board started as root";
    const group *g = getgrnam("gpio");
    const gid_t gid = g ? g->gr_gid : 0;
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, mode_t(S_IFREG | 0660));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_NE(chmod(path_.c_str(), 0666), 0);

    // another user: refused, unless in the node's group
    struct {
        bool in_group;
        int want_errno;
    } cases[] = {{false, EACCES}, {true, 0}};
    for (const auto &c : cases) {
        const pid_t pid = fork();
        if (pid == 0) {
            const gid_t groups[] = {gid};
            if (setgroups(c.in_group ? 1 : 0, groups) != 0 || setgid(65534) != 0 ||
                setuid(65534) != 0)
                _exit(100);
            const int fd = ::open(path_.c_str(), O_RDWR);
            if (fd < 0)
                _exit(errno);
            _exit(::write(fd, "222\n", 4) == 4 ? 0 : 101);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.want_errno) << "in group: " << c.in_group;
    }
    EXPECT_EQ(mount_read_back(path_), "222");
}

// The module's timer runs on CLOCK_MONOTONIC at HZ: jiffies between two
// colours follow the time between them, and periods stay on their grid.
TEST_F(MountedBoard, TimerFollowsTheRealClock) {
    const auto colour = [&](const char *code, uint64_t after) {
        const int fd = ::open(path_.c_str(), O_WRONLY);
        EXPECT_EQ(::write(fd, code, 3), 3);
        ::close(fd);
        return board_->wait_trace(
            "colour", [&](const TraceEvent &e) { return e.args.at(0) == code; }, 3000, after);
    };
    const auto a = colour("200", 0);
    ASSERT_TRUE(a) << board_->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto b = colour("020", a->ns);
    ASSERT_TRUE(b) << board_->output();

    const long jiffies = std::stol(b->args.at(1)) - std::stol(a->args.at(1));
    const double seconds = double(b->ns - a->ns) / 1e9;
    EXPECT_NEAR(double(jiffies), seconds * tessivo_host_hz, 0.1 * seconds * tessivo_host_hz);
    EXPECT_EQ(jiffies % 2, 0) << "a period is two jiffies at HZ 100";
}

// --hz picks the kernel's tick rate: the period is two steps of at least
// 10 ms each, rounded up to whole jiffies, and jiffies follow the clock.
TEST(BoardHz, PeriodFollowsTheTickRate) {
    SKIP_WITHOUT_FUSE();
    struct {
        std::vector<std::string> option;
        int hz, period_jiffies;
    } cases[] = {
        {{}, 250, 6}, // 24 ms, as on Debian's Raspberry Pi kernel
        {{"--hz", "100"}, 100, 2},
        {{"--hz", "300"}, 300, 6},
        {{"--hz", "1000"}, 1000, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hz);
        TempDir dir;
        const std::string path = dir.file("tessivo");
        std::vector<std::string> args = {"--mount", path, "--trace"};
        args.insert(args.end(), c.option.begin(), c.option.end());
        BoardRun b(args);
        ASSERT_TRUE(b.wait_ready()) << b.output();
        EXPECT_NE(b.output().find("(HZ " + std::to_string(c.hz) + ")"), std::string::npos)
            << b.output();
        const auto colour = [&](const char *code, uint64_t after) {
            const int fd = ::open(path.c_str(), O_WRONLY);
            EXPECT_EQ(::write(fd, code, 3), 3);
            ::close(fd);
            return b.wait_trace(
                "colour", [&](const TraceEvent &e) { return e.args.at(0) == code; }, 3000, after);
        };
        const auto first = colour("111", 0);
        ASSERT_TRUE(first) << b.output();
        EXPECT_EQ(b.last_wave().size(), size_t(c.period_jiffies));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto second = colour("222", first->ns);
        ASSERT_TRUE(second) << b.output();
        const long jiffies = std::stol(second->args.at(1)) - std::stol(first->args.at(1));
        const double seconds = double(second->ns - first->ns) / 1e9;
        EXPECT_NEAR(double(jiffies), seconds * c.hz, 0.1 * seconds * c.hz);
        EXPECT_EQ(jiffies % c.period_jiffies, 0);
        b.signal(SIGTERM);
        EXPECT_EQ(b.wait_exit(10000), 0) << b.output();
    }
}

} // namespace
} // namespace vboard
