// The mounted board against the same module run in-process through the host
// harness: every system call's result, the read-back and the lines of a
// whole PWM period must agree.  Also the picker's own sequence, shell use,
// locks, the node's access and the real clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "devfile_cases.h"
#include "kstub.h"
#include "node_calls.h"
#include "support.h"
#include "tessivo_host.h"

namespace vboard {
namespace {

constexpr uint32_t kLines = (1u << 17) | (1u << 27) | (1u << 22);
// mainline's BCM2835 configuration
constexpr int kHz = 100;
// the engine's step: a period is two of them at every HZ
constexpr unsigned long long kStepNs = 10000000;

// The module in this process, ticked by hand: what the board must show.
class Reference {
public:
    Reference() {
        kstub_reset();
        kstub_set_hz(kHz);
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

    // the line levels of each step of the next whole period, from its
    // latch: at once where the engine rests, the lines still after it
    std::vector<uint32_t> next_period() {
        tessivo_host_state pwm{};
        tessivo_host_get_state(&pwm);
        for (int i = 0; i < 100; i++) {
            const size_t runs = kstub_advance_ns(i ? kStepNs : 0);
            tessivo_host_get_state(&pwm);
            if (runs && pwm.step == 0)
                break;
        }
        std::vector<uint32_t> wave = {kstub_gpio_levels() & kLines};
        for (int i = 1; i < pwm.max_level; i++) {
            kstub_advance_ns(kStepNs);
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
        board_ = std::make_unique<BoardRun>(
            std::vector<std::string>{"--mount", path_, "--trace", "--hz", std::to_string(kHz)});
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

struct Result {
    long ret;
    std::string data;
    bool operator==(const Result &o) const { return ret == o.ret && data == o.data; }
};

std::ostream &operator<<(std::ostream &os, const Result &r) {
    return os << r.ret << " " << ::testing::PrintToString(r.data.substr(0, 32));
}

struct Step {
    char op; // w write, p pwrite, r read, q pread, l flock(LOCK_EX | LOCK_NB)
    std::string data;
    long long pos = 0;
    size_t count = 0;
    std::optional<Result> want = std::nullopt; // the shared table's answer, where it gives one
};

struct Case {
    std::string name;
    std::string before;
    int flags;
    std::vector<Step> steps;
    std::optional<std::string> after = std::nullopt; // the shared table's read-back
};

// The ways the picker and a shell open the node, and what only this suite
// asks, then the harness's shared device-file cases, all through the mount.
std::vector<Case> cases() {
    std::vector<Case> all = {
        {"picker sequence", "000", O_RDWR, {{'l', ""}, {'w', "210\n"}}},
        {"shell redirect", "222", O_WRONLY | O_CREAT | O_TRUNC, {{'w', "120\n"}}},
        {"append is position 0", "000", O_WRONLY | O_APPEND, {{'w', "201"}, {'w', "2"}}},
        {"write of a mebibyte", "000", O_WRONLY, {{'w', std::string(1 << 20, '1')}}},
        {"reads two, one, end",
         "210",
         O_RDWR,
         {{'r', "", 0, 2}, {'r', "", 0, 1}, {'r', "", 0, 16}}},
        {"read then write goes on from 2", "000", O_RDWR, {{'r', "", 0, 2}, {'w', "2"}}},
    };
    for (const devfile_case &c : devfile_cases) {
        Case k{c.name, c.before, O_RDWR, {}, c.after};
        for (const devfile_write &w : c.writes) {
            if (!w.bytes)
                break;
            const bool own = w.pos == DEVFILE_FILE_POS;
            k.steps.push_back({own ? 'w' : 'p', std::string(w.bytes, w.len), own ? 0 : w.pos, 0,
                               Result{w.ret, ""}});
        }
        all.push_back(k);
    }
    Case reads{"preads", devfile_reads_before, O_RDONLY, {}};
    for (const devfile_read &r : devfile_reads)
        reads.steps.push_back({'q', "", r.pos, r.count, Result{r.ret, r.data}});
    all.push_back(reads);
    return all;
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

// a fresh open of the node and one write
void write_code(const std::string &path, const std::string &text) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
}

void set_colour(const std::string &path, Reference &ref, const char *code) {
    const std::string text = std::string(code) + "\n";
    write_code(path, text);
    ASSERT_EQ(kstub_write(ref.open(), text.data(), text.size()), long(text.size()));
}

TEST_F(MountedBoard, AgreesWithTheModuleInProcess) {
    Reference ref;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        set_colour(path_, ref, c.before.c_str());
        expect_wave(ref.next_period(), "before: " + c.before);

        const int fd = ::open(path_.c_str(), c.flags, 0666);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        file *f = ref.open();
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &s = c.steps[i];
            const Result got = mount_step(fd, s);
            EXPECT_EQ(got, reference_step(f, s)) << "step " << i << " '" << s.op << "'";
            if (s.want) {
                EXPECT_EQ(got, *s.want) << "step " << i << " '" << s.op << "', as the table says";
            }
        }
        ::close(fd);

        const std::string back = mount_read_back(path_);
        EXPECT_EQ(back, ref.read_back());
        if (c.after) {
            EXPECT_EQ(back, *c.after) << "as the table says";
        }
        expect_wave(ref.next_period(), "after");
    }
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
        EXPECT_EQ(node_call_run(row.call, path_.c_str()), row.virtual_board);
        EXPECT_EQ(row.why == nullptr, row.real_node == row.virtual_board);
        if (row.after) {
            EXPECT_EQ(mount_read_back(path_), row.after);
        }
    }
}

// A code whose bytes straddle a page boundary, the last two on a page of a
// file mapping that is dropped before each use: on the real node the copy
// of the first byte succeeds and the other two wait in a page fault.
class StraddlingCode {
public:
    StraddlingCode(const std::string &path, char digit) : page_(size_t(sysconf(_SC_PAGESIZE))) {
        const std::string bytes(2 * page_, digit);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()))
            base_ = static_cast<char *>(mmap(nullptr, 2 * page_, PROT_READ, MAP_SHARED, fd, 0));
        if (fd >= 0)
            ::close(fd);
    }
    ~StraddlingCode() {
        if (base_ != MAP_FAILED)
            munmap(base_, 2 * page_);
    }
    bool ok() const { return base_ != MAP_FAILED; }
    const char *bytes() const {
        madvise(base_ + page_, page_, MADV_DONTNEED);
        return base_ + page_ - 1;
    }

private:
    size_t page_;
    char *base_ = static_cast<char *>(MAP_FAILED);
};

// Clients that write only "000" and "222", some from codes whose copy can
// fault after the first byte: no other colour lasts more than one period.
// FUSE copies a write whole before the board sees it, so what this guards
// is the board's own path from the mount to the latch.
TEST_F(MountedBoard, TwoColoursNeverMixForMoreThanAPeriod) {
    const StraddlingCode zeros(dir_.file("zeros"), '0'), twos(dir_.file("twos"), '2');
    ASSERT_TRUE(zeros.ok() && twos.ok()) << std::strerror(errno);
    write_code(path_, "000");
    ASSERT_TRUE(board_->wait_trace(
        "wave", [](const TraceEvent &) { return true; }, 3000))
        << board_->output();
    const size_t period = board_->last_wave().size();
    ASSERT_GT(period, 0u);

    std::atomic<bool> stop{false};
    std::atomic<long> failed{0};
    const auto writer = [&](bool straddles) {
        const int fd = ::open(path_.c_str(), O_WRONLY);
        for (long i = 0; !stop; i++) {
            const bool two = i % 2 != 0;
            const char *code = straddles ? (two ? twos : zeros).bytes() : two ? "222" : "000";
            if (fd < 0 || ::pwrite(fd, code, 3, 0) != 3)
                failed++;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        ::close(fd);
    };
    const uint64_t start = now_ns();
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; i++)
        writers.emplace_back(writer, i % 2 != 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (std::thread &t : writers)
        t.join();
    const uint64_t end = now_ns();
    EXPECT_EQ(failed, 0);

    // a last "000" held for a few periods, then "222": every colour before
    // the last has an end
    write_code(path_, "000");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t last_write = now_ns();
    write_code(path_, "222");
    const auto last = board_->wait_trace(
        "colour", [](const TraceEvent &e) { return e.args.at(0) == "222"; }, 3000, last_write);
    ASSERT_TRUE(last) << board_->output();
    ASSERT_EQ(board_->output().find(" dropped: "), std::string::npos)
        << "the board dropped trace lines: its colours cannot be judged";

    const auto clean = [](const TraceEvent &e) {
        return e.args.at(0) == "000" || e.args.at(0) == "222";
    };
    int changes = 0;
    std::optional<TraceEvent> mixed; // the first of a run of other colours
    std::string run;
    for (const TraceEvent &e : board_->trace("colour")) {
        if (e.ns > last->ns)
            break;
        changes += e.ns > start && e.ns <= end;
        if (!clean(e)) {
            if (!mixed)
                mixed = e;
            run += " " + e.args.at(0);
        } else if (mixed) {
            const unsigned long jiffies = std::stoul(e.args.at(1)) - std::stoul(mixed->args.at(1));
            EXPECT_LE(jiffies, period) << run << " from jiffy " << mixed->args.at(1);
            mixed.reset();
            run.clear();
        }
    }
    EXPECT_GE(changes, 10) << "the colour hardly changed while the clients wrote";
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

// The module's timer runs on CLOCK_MONOTONIC: jiffies between two colours
// follow the time between them.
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
    EXPECT_NEAR(double(jiffies), seconds * kHz, 0.1 * seconds * kHz);
}

// With every line off or full the engine rests, and the board sleeps as a
// plain FUSE file system does: none of its threads wakes until a write
// comes, and that write shows at once.  A line at half keeps it stepping.
// (TimerFollowsTheRealClock sleeps through a second.)
TEST_F(MountedBoard, SleepsWhileNoLineIsAtHalf) {
    const pid_t server = board_->server();
    ASSERT_GT(server, 0);
    const struct {
        const char *code;
        bool sleeps;
    } cases[] = {{"000", true},  {"210", false}, {"222", true},
                 {"111", false}, {"202", true},  {"020", true}};
    Reference ref;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        set_colour(path_, ref, c.code);
        expect_wave(ref.next_period(), "after the write");
        if (c.sleeps) {
            EXPECT_TRUE(wait_quiet(server, 500, 10000)) << "it kept waking";
        } else {
            EXPECT_TRUE(wait_wake_up(server, 10000)) << "asleep with a line at half";
        }
    }
}

// --hz picks the kernel's tick rate: the period is two steps of 10 ms at
// every rate (20 ms, not 24 at Debian's HZ 250), and jiffies follow the
// clock.
TEST(BoardHz, PeriodFollowsTheTickRate) {
    SKIP_WITHOUT_FUSE();
    struct {
        std::vector<std::string> option;
        int hz;
    } cases[] = {
        {{}, 250}, // as on Debian's Raspberry Pi kernel
        {{"--hz", "100"}, 100},
        {{"--hz", "300"}, 300},
        {{"--hz", "1000"}, 1000},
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
        EXPECT_EQ(b.last_wave().size(), 2u) << "steps a period";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto second = colour("222", first->ns);
        ASSERT_TRUE(second) << b.output();
        const long jiffies = std::stol(second->args.at(1)) - std::stol(first->args.at(1));
        const double seconds = double(second->ns - first->ns) / 1e9;
        EXPECT_NEAR(double(jiffies), seconds * c.hz, 0.1 * seconds * c.hz);
        b.signal(SIGTERM);
        EXPECT_EQ(b.wait_exit(10000), 0) << b.output();
    }
}

} // namespace
} // namespace vboard
