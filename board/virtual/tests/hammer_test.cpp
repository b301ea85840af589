// The mounted board under load: 16 writer and 4 reader processes, each
// TESSIVO_HAMMER_OPS operations (2000 unless set; 10000 and more by hand),
// then a gibibyte write, and a kill -9 in the middle of one.  Every read-back is a
// valid code, the last write wins, and the serving process ends the run
// with the memory, descriptors and threads it had before it.  It ends with
// its summary line for the reliability figures (figure.h).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "figure.h"
#include "support.h"

namespace vboard {
namespace {

constexpr int kWriters = 16;
constexpr int kReaders = 4;
constexpr size_t kGiB = size_t(1) << 30;

long ops_per_process() {
    const char *v = std::getenv("TESSIVO_HAMMER_OPS");
    const long n = v ? std::atol(v) : 0;
    return n > 0 ? n : 2000;
}

// What the test watches of the serving process.
struct Footprint {
    long rss_kib = -1;
    long fds = -1;
    long threads = -1;
};

Footprint footprint(pid_t pid) {
    Footprint f;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value;
    while (in >> key) {
        if (key == "VmRSS:" && in >> value)
            f.rss_kib = value;
        else if (key == "Threads:" && in >> value)
            f.threads = value;
        in.ignore(1 << 20, '\n');
    }
    std::error_code ec;
    f.fds = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        f.fds++;
    return f;
}

// Memory the worker processes share with the test.
template <typename T> T *shared_array(size_t n) {
    void *p =
        mmap(nullptr, sizeof(T) * n, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<T *>(p);
}

// Each worker's results.
struct Worker {
    char last[3]; // a writer's last code
    long bad;     // failed calls, and reads that gave no valid code
    long done;
};

bool valid_code(const char *b, ssize_t n) {
    return n == 3 && std::all_of(b, b + 3, [](char c) { return c >= '0' && c <= '2'; });
}

double since_us(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// One worker's run, in a child process; a quarter of its operations open
// the node afresh, as a shell does, the rest use the descriptor it holds.
void work(const std::string &path, int index, long ops, Worker &me, float *latency_us) {
    const bool writer = index < kWriters;
    std::mt19937 rng(unsigned(index) * 7919u + 1u);
    int fd = ::open(path.c_str(), O_RDWR);
    for (long i = 0; i < ops; i++) {
        const bool fresh = rng() % 4 == 0;
        const int use = fresh ? ::open(path.c_str(), O_RDWR) : fd;
        if (use < 0) {
            me.bad++;
            continue;
        }
        if (writer) {
            char code[4] = {char('0' + rng() % 3), char('0' + rng() % 3), char('0' + rng() % 3),
                            '\n'};
            const auto t0 = std::chrono::steady_clock::now();
            const ssize_t n = ::pwrite(use, code, 4, 0);
            latency_us[i] = float(since_us(t0));
            if (n != 4)
                me.bad++;
            std::copy(code, code + 3, me.last);
        } else {
            char buf[8];
            if (!valid_code(buf, ::pread(use, buf, sizeof buf, 0)))
                me.bad++;
        }
        if (fresh)
            ::close(use);
        me.done++;
    }
    ::close(fd);
}

// A write whose return is waited for up to timeout_ms by a child process;
// -2 when it has not returned by then.
long write_gib(const std::string &path, const char *first, int timeout_ms, double *ms) {
    void *region = mmap(nullptr, kGiB, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED)
        return -3;
    // the rest stays untouched: it reads as zero pages and costs no memory
    std::copy(first, first + 3, static_cast<char *>(region));
    const int fd = ::open(path.c_str(), O_WRONLY);
    const auto t0 = std::chrono::steady_clock::now();
    auto ret = std::make_shared<std::atomic<long>>(-2);
    std::thread t([ret, fd, region] {
        *ret = long(::write(fd, region, kGiB));
        ::close(fd);
        munmap(region, kGiB);
    });
    while (*ret == -2 && since_us(t0) < timeout_ms * 1000.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *ms = since_us(t0) / 1000;
    if (*ret == -2) {
        t.detach(); // stuck in the mount: the board's end lets it go
        return -2;
    }
    t.join();
    return *ret;
}

TEST(BoardHammer, ManyClientsLeaveNoTrace) {
    SKIP_WITHOUT_FUSE();
    const long ops = ops_per_process();
    TempDir dir;
    const std::string path = dir.file("tessivo");
    auto board = std::make_unique<BoardRun>(std::vector<std::string>{"--mount", path});
    ASSERT_TRUE(board->wait_ready()) << board->output();
    const pid_t server = board->server();
    ASSERT_GT(server, 0);

    // warm: buffers libfuse and the allocator keep are there before the start
    double gib_ms = 0;
    ASSERT_EQ(write_gib(path, "210", 60000, &gib_ms), long(kGiB));
    const Footprint start = footprint(server);

    const size_t latencies = size_t(kWriters) * size_t(ops);
    Worker *worker = shared_array<Worker>(kWriters + kReaders);
    float *latency_us = shared_array<float>(latencies);
    ASSERT_TRUE(worker && latency_us);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<pid_t> workers;
    for (int i = 0; i < kWriters + kReaders; i++) {
        const pid_t pid = fork();
        if (pid == 0) {
            work(path, i, ops, worker[i], latency_us + size_t(i) * size_t(ops));
            _exit(0);
        }
        workers.push_back(pid);
    }
    for (pid_t pid : workers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const double run_s = since_us(t0) / 1e6;

    std::vector<std::string> last_codes;
    for (int i = 0; i < kWriters + kReaders; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(worker[i].done, ops);
        EXPECT_EQ(worker[i].bad, 0);
        if (i < kWriters)
            last_codes.emplace_back(worker[i].last, 3);
    }
    // the last write wins: one of the writers' last codes, then the test's own
    const std::string after = read_file(path);
    EXPECT_NE(std::find(last_codes.begin(), last_codes.end(), after), last_codes.end()) << after;
    {
        const int fd = ::open(path.c_str(), O_WRONLY);
        EXPECT_EQ(::write(fd, "120\n", 4), 4);
        ::close(fd);
    }
    EXPECT_EQ(read_file(path), "120");
    EXPECT_TRUE(board->wait_line(
        [](const std::string &l) { return l == "LED 120: red half, green full, blue off"; }, 3000));

    ASSERT_EQ(write_gib(path, "021", 60000, &gib_ms), long(kGiB));
    EXPECT_EQ(read_file(path), "021");
    const Footprint end = footprint(server);
    EXPECT_EQ(end.fds, start.fds);
    EXPECT_EQ(end.threads, start.threads);
    // flat, give or take what the allocator keeps of a page or two
    EXPECT_LE(end.rss_kib, start.rss_kib + 512) << "from " << start.rss_kib << " KiB";

    std::vector<float> lat(latency_us, latency_us + latencies);
    std::sort(lat.begin(), lat.end());
    const double p50 = lat[lat.size() / 2], p99 = lat[lat.size() * 99 / 100];
    std::printf("%d writers, %d readers, %ld operations each, in %.2f s: "
                "write latency p50 %.1f us, p99 %.1f us, max %.1f us; "
                "1 GiB write %.0f ms; serving process %ld -> %ld KiB, %ld fds, %ld threads\n",
                kWriters, kReaders, ops, run_s, p50, p99, double(lat.back()), gib_ms, start.rss_kib,
                end.rss_kib, end.fds, end.threads);
    ::testing::Test::RecordProperty("write_p50_us", int(p50));
    ::testing::Test::RecordProperty("write_p99_us", int(p99));
    const tessivo_figure::Extra figures = {{"processes", std::to_string(kWriters + kReaders)},
                                           {"write_p50_us", tessivo_figure::fixed(p50, 1)},
                                           {"write_p99_us", tessivo_figure::fixed(p99, 1)},
                                           {"write_max_us", tessivo_figure::fixed(lat.back(), 1)},
                                           {"gib_write_ms", tessivo_figure::fixed(gib_ms, 0)}};
    munmap(worker, sizeof(Worker) * (kWriters + kReaders));
    munmap(latency_us, sizeof(float) * latencies);

    // killed outright in the middle of a gibibyte: the next start mends it
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        board->signal_group(SIGKILL);
    });
    const long killed = write_gib(path, "222", 10000, &gib_ms);
    killer.join();
    board->wait_exit(5000);
    EXPECT_NE(killed, -2) << "a write stayed stuck in the dead board's mount";
    EXPECT_TRUE(is_stale(path));

    BoardRun next({"--mount", path});
    ASSERT_TRUE(next.wait_ready()) << next.output();
    EXPECT_NE(next.output().find("Mending a stale mount"), std::string::npos) << next.output();
    EXPECT_EQ(mount_count(path), 1);
    {
        const int fd = ::open(path.c_str(), O_WRONLY);
        EXPECT_EQ(::write(fd, "012", 3), 3);
        ::close(fd);
    }
    EXPECT_EQ(read_file(path), "012");
    next.signal(SIGTERM);
    EXPECT_EQ(next.wait_exit(10000), 0) << next.output();
    EXPECT_FALSE(is_mounted(path));

    tessivo_figure::print("hammer", (kWriters + kReaders) * (long long)ops, !HasFailure(), run_s,
                          figures);
}

} // namespace
} // namespace vboard
