// Running tessivo_board from tests: its output line by line (with --trace,
// timestamped events), signals, exit, and the state of the mounted path.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mountinfo.h"
#include "unmount.h"

namespace vboard {

std::string board_binary();
uint64_t now_ns();
// why /dev/fuse cannot serve a mount here; empty when it can
std::string fuse_unusable();
// skips the running test, saying why, where FUSE cannot be mounted here
#define SKIP_WITHOUT_FUSE()                                                                        \
    do {                                                                                           \
        const std::string why_ = ::vboard::fuse_unusable();                                        \
        if (!why_.empty())                                                                         \
            GTEST_SKIP() << why_;                                                                  \
    } while (0)

// the path as /proc/mounts and lstat see it
using ::is_mounted;
using ::mount_count;
// lstat works or the mount is stale: something is there
bool path_exists(const std::string &path);
bool is_stale(const std::string &path);

// Wake-ups of a process so far: the context switches of all its threads.
long long context_switches(pid_t pid);
// waits until pid has gone quiet_ms without a wake-up; false after timeout_ms
bool wait_quiet(pid_t pid, int quiet_ms, int timeout_ms);
// waits until pid wakes up; false after timeout_ms
bool wait_wake_up(pid_t pid, int timeout_ms);

// sh -c; the output, *status set to the exit status
std::string shell(const std::string &command, int *status = nullptr);
std::string read_file(const std::string &path);

// a fresh directory under $TMPDIR, or /tmp when that is unset or empty
class TempDir {
public:
    TempDir();
    ~TempDir();                        // unmounts whatever a failed test left in it
    TempDir(const TempDir &) = delete; // one owner removes it
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct TraceEvent {
    uint64_t ns = 0;
    std::string what;
    std::vector<std::string> args;
};

// How a process's output pipe starts: read from the start, or full and
// unread (a terminal on Ctrl-S, a pager left alone) until read_output().
enum class Output { read, full_unread };

class Process {
public:
    // env: NAME -> value, or NAME -> nullopt to remove it
    Process(const std::vector<std::string> &argv,
            const std::map<std::string, std::optional<std::string>> &env = {},
            Output output = Output::read);
    virtual ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    // its own process group: a Ctrl-C reaches all of it
    void signal_group(int sig) const;
    // SIGSTOP to the group, and waits until each of its threads has stopped;
    // false after timeout_ms
    bool stop_group(int timeout_ms) const;
    void signal(int sig) const;
    // exit status, 128 + signal when killed, -1 while still running at the end
    int wait_exit(int timeout_ms);
    bool exited();
    // the signal that ended it; 0 while it runs or when it exited
    int killed_by() const { return killed_by_; }
    // waits until it has slept in one system call for held_ms on end, the
    // call a test holds it in; false after timeout_ms
    bool wait_held(int held_ms, int timeout_ms) const;
    // begins reading a full_unread pipe: its filler is skipped
    void read_output();

    std::vector<std::string> lines() const;
    std::string output() const;
    // the first line from index `from` on that matches, waiting up to timeout
    std::optional<std::string> wait_line(const std::function<bool(const std::string &)> &match,
                                         int timeout_ms, size_t from = 0) const;
    size_t line_count() const;

private:
    void read_loop(int fd, size_t skip);

    pid_t pid_ = -1;
    int unread_fd_ = -1;
    size_t filler_ = 0;
    int status_ = -1;
    int killed_by_ = 0;
    bool reaped_ = false;
    std::thread reader_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool eof_ = false;
};

class BoardRun : public Process {
public:
    // binary: another build's tessivo_board, for figures against it
    explicit BoardRun(const std::vector<std::string> &args,
                      const std::map<std::string, std::optional<std::string>> &env = no_display(),
                      Output output = Output::read, const std::string &binary = board_binary());
    static std::map<std::string, std::optional<std::string>> no_display() {
        return {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    }
    ~BoardRun() override;

    // the "Serving" line
    bool wait_ready(int timeout_ms = 10000) const;
    // the process serving the mount, a child of pid()
    pid_t server() const;

    std::vector<TraceEvent> trace(const std::string &what) const;
    // the first event of that kind at or after `after_ns` that matches
    std::optional<TraceEvent> wait_trace(const std::string &what,
                                         const std::function<bool(const TraceEvent &)> &match,
                                         int timeout_ms, uint64_t after_ns = 0) const;
    // the lines of the latest whole period it reported
    std::vector<uint32_t> last_wave() const;
};

TraceEvent parse_trace(const std::string &line);

// the picker's display colour of a code (0xRRGGBB): digits 0, 1, 2 as 0x00, 0x80, 0xff
uint32_t display_rgb(const std::string &code);

} // namespace vboard
