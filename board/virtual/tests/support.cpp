/*
 * Runs a program under test in a process group of its own, gathers what it prints, and waits for
 * states seen only from outside, mostly through /proc. Standard output and error share one pipe; a
 * reader thread cuts it into lines under mu_, and waiters sleep on cv_ until a line or the end of
 * output arrives. BoardRun adds the binary in front of the arguments and reads lines starting with
 * "trace" as events. The exit status can be collected once only, so wait_exit() and both
 * destructors go through exited(), which remembers it.
 */
#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace vboard {

namespace {

// Mounts can be stacked on one path, so it unmounts until none is left. The limit of 8 keeps a
// mount that refuses to go from looping forever.
void force_unmount(const std::string &path) {
    std::string err;
    for (int i = 0; i < 8 && is_mounted(path); i++)
        unmount(path, &err);
}

// Waits until sample() has given one value for held_ms on end; an empty
// one never counts.  False after timeout_ms.
bool wait_steady(const std::function<std::string()> &sample, int held_ms, int timeout_ms) {
    const auto start = std::chrono::steady_clock::now();
    std::string seen;
    auto since = start;
    for (;;) {
        const std::string now = sample();
        const auto at = std::chrono::steady_clock::now();
        // A change restarts the window, and so does an empty sample. With held_ms 50, a value
        // first seen at 20 ms and changed at 60 ms can succeed at 110 ms at the earliest.
        if (now != seen || now.empty())
            since = at;
        else if (at - since >= std::chrono::milliseconds(held_ms))
            return true;
        seen = now;
        if (at - start > std::chrono::milliseconds(timeout_ms))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether every thread of every process in the group is stopped (state T):
// a signal reaches each thread in its own time, and one still running may
// take a request its process then holds, stopped, past any signal.
bool group_stopped(pid_t group) {
    // Stays false when no process belongs to the group, so a group already gone is not reported as
    // stopped.
    bool any = false;
    std::error_code ec;
    for (const auto &proc : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (comm) state ppid pgrp ...": comm may hold anything but ")"
        std::ifstream in(proc.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // A process that ended since the listing leaves stat empty: rfind gives npos, npos + 1
        // wraps to 0, and the extraction below fails, which skips it.
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (!(fields >> state >> ppid >> pgrp) || pgrp != group)
            continue;
        any = true;
        for (const auto &task : std::filesystem::directory_iterator(proc.path() / "task", ec)) {
            std::ifstream task_in(task.path() / "stat");
            std::getline(task_in, stat);
            // The state letter stands two characters past the last ")". A thread that vanished
            // meanwhile leaves an empty line and counts as not stopped; stop_group() then looks
            // again.
            const size_t at = stat.rfind(')');
            if (at == std::string::npos || at + 2 >= stat.size() || stat[at + 2] != 'T')
                return false;
        }
    }
    return any;
}

} // namespace

std::string board_binary() {
    return TESSIVO_BOARD_PATH;
}

// The monotonic clock does not jump when the wall clock is set, and its values can be compared
// between processes on the same machine.
uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Returns the reason as text, or an empty string when the device opens for reading and writing.
std::string fuse_unusable() {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    ::close(fd);
    return {};
}

// ENOTCONN is what a FUSE mount point answers once its server has gone without unmounting.
bool is_stale(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && errno == ENOTCONN;
}

// A stale mount point counts as existing, though lstat fails on it.
bool path_exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 || errno == ENOTCONN;
}

// Sums both counters over the threads alive now. A thread that ends takes its share away, so
// callers compare for a difference and not for growth. A process that is gone gives 0.
long long context_switches(pid_t pid) {
    long long total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stoll(line.substr(line.find(':') + 1));
    }
    return total;
}

bool wait_quiet(pid_t pid, int quiet_ms, int timeout_ms) {
    return wait_steady([pid] { return std::to_string(context_switches(pid)); }, quiet_ms,
                       timeout_ms);
}

bool wait_wake_up(pid_t pid, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Switches made before this call are part of the baseline and do not count as a wake-up.
    const long long seen = context_switches(pid);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (context_switches(pid) != seen)
            return true;
    }
    return false;
}

// Collects standard output only. The status is the exit code, or -1 when the command could not be
// started or was ended by a signal.
std::string shell(const std::string &command, int *status) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

TempDir::TempDir() {
    const char *const tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
    // A TMPDIR of "/" becomes empty here, and the template then starts with a single slash.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::string tmpl = base + "/tessivo-board-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so tmpl holds the real path
    // afterwards.
    if (!mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "mkdtemp %s: %s\n", tmpl.c_str(), std::strerror(errno));
        std::abort();
    }
    path_ = tmpl;
    // other users must reach the node inside to be refused by its own mode
    chmod(path_.c_str(), 0755);
}

// Unmounting comes first, since remove_all would otherwise descend into a live mount. Errors go to
// ec so that none is thrown from here.
TempDir::~TempDir() {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(path_, ec))
        force_unmount(e.path().string());
    // a stale mount point is listed by nobody: try the usual name too
    force_unmount(file("tessivo"));
    std::filesystem::remove_all(path_, ec);
}

Process::Process(const std::vector<std::string> &argv,
                 const std::map<std::string, std::optional<std::string>> &env, Output output) {
    // Starts from the caller's own environment; an entry in env with a value replaces or adds a
    // variable, and one without a value removes it.
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; e++) {
        const std::string kv = *e;
        const size_t eq = kv.find('=');
        if (eq != std::string::npos)
            vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto &[k, v] : env) {
        if (v)
            vars[k] = *v;
        else
            vars.erase(k);
    }
    std::vector<std::string> env_strings;
    for (const auto &[k, v] : vars)
        env_strings.push_back(k + "=" + v);
    // These arrays point into argv and env_strings, so both must be complete and unchanged until
    // the exec. They are built before the fork because the child of a threaded process should not
    // allocate memory.
    std::vector<char *> cargv, cenv;
    for (const std::string &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string &e : env_strings)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    int fds[2];
    // Close-on-exec leaves the program only the copies on 1 and 2, and keeps other children from
    // holding the write end open, which would delay the end of output.
    if (pipe2(fds, O_CLOEXEC) != 0)
        std::abort();
    if (output == Output::full_unread) {
        // as small as a pipe gets, then filled: the first line finds no room
        fcntl(fds[1], F_SETPIPE_SZ, 4096);
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const std::string filler(4096, '.');
        // Whole blocks first, then single bytes for any remainder, until a write would block.
        // filler_ counts them so that the reader can drop exactly that many.
        for (const size_t chunk : {filler.size(), size_t(1)}) {
            ssize_t n;
            while ((n = ::write(fds[1], filler.data(), chunk)) > 0)
                filler_ += size_t(n);
        }
        // The flag belongs to the open pipe, which the child shares: left set, its writes would
        // fail instead of blocking.
        fcntl(fds[1], F_SETFL, 0);
    }
    pid_ = fork();
    if (pid_ == 0) {
        // A group of its own lets signal_group() reach the program's children without hitting the
        // test.
        setpgid(0, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        const int devnull = ::open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        execve(cargv[0], cargv.data(), cenv.data());
        // _exit skips the exit handlers and buffered output copied from the parent.
        _exit(127);
    }
    ::close(fds[1]);
    setpgid(pid_, pid_); // either side may win the race; both ask for the same
    unread_fd_ = fds[0];
    if (output == Output::read)
        read_output();
}

// Can be called later for output first left unread. The descriptor passes to the reader thread,
// which closes it; a second call finds -1 and does nothing.
void Process::read_output() {
    if (unread_fd_ < 0)
        return;
    reader_ = std::thread(&Process::read_loop, this, unread_fd_, filler_);
    unread_fd_ = -1;
}

// Killing comes before joining, as the reader ends only when the write ends of the pipe are
// closed.
Process::~Process() {
    if (!exited()) {
        signal_group(SIGKILL);
        wait_exit(5000);
    }
    if (unread_fd_ >= 0)
        ::close(unread_fd_);
    if (reader_.joinable())
        reader_.join();
}

void Process::read_loop(int fd, size_t skip) {
    std::string partial;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // With skip at 5000, a read of 4096 bytes keeps nothing and leaves 904; a next read of
        // 1000 keeps its last 96.
        const size_t skipped = std::min(skip, size_t(n));
        skip -= skipped;
        partial.append(buf + skipped, size_t(n) - skipped);
        size_t nl;
        // Taken only after the read returns, so a silent program never blocks those who ask for
        // lines.
        std::lock_guard<std::mutex> l(mu_);
        while ((nl = partial.find('\n')) != std::string::npos) {
            lines_.push_back(partial.substr(0, nl));
            partial.erase(0, nl + 1);
        }
        cv_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> l(mu_);
    // A last line without a newline is kept too, and before eof_ is set, so whoever sees eof_ has
    // all the lines.
    if (!partial.empty())
        lines_.push_back(partial);
    eof_ = true;
    cv_.notify_all();
}

void Process::signal_group(int sig) const {
    // A negative number addresses the group. Without the check, 0 would signal the test's own
    // group.
    if (pid_ > 0)
        ::kill(-pid_, sig);
}

void Process::signal(int sig) const {
    if (pid_ > 0)
        ::kill(pid_, sig);
}

bool Process::stop_group(int timeout_ms) const {
    // SIGSTOP cannot be caught, but kill returns before it has taken effect everywhere, hence the
    // polling.
    signal_group(SIGSTOP);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!group_stopped(pid_)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool Process::exited() {
    if (reaped_)
        return true;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        reaped_ = true;
        // An exit code of 3 gives 3; death by SIGKILL gives 128 + 9 = 137, with 9 in killed_by_.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        killed_by_ = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    }
    return reaped_;
}

bool Process::wait_held(int held_ms, int timeout_ms) const {
    const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
    return wait_steady(
        [&path] {
            // "running", or the sleeping call's number, arguments, stack and
            // program counter. Which number is which is left alone: under
            // qemu-user they are the host's.
            std::ifstream in(path);
            std::string now;
            std::getline(in, now);
            // A leading "-" means blocked outside a system call. Such samples become empty, so
            // wait_steady() accepts only one unchanged sleep in the same call.
            return now == "running" || (!now.empty() && now[0] == '-') ? std::string() : now;
        },
        held_ms, timeout_ms);
}

// Returns -1 if the process outlives the timeout.
int Process::wait_exit(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!exited()) {
        if (std::chrono::steady_clock::now() > end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!reader_.joinable())
        return status_; // its output is not being read
    // and its last words read (a child of its own may hold the pipe longer)
    std::unique_lock<std::mutex> l(mu_);
    // Allows at least a second for the rest: after an exit at 4900 ms of 5000, it waits up to 1000
    // ms and not 100. The status is returned even if the end of output never comes.
    cv_.wait_until(l, std::max(end, std::chrono::steady_clock::now() + std::chrono::seconds(1)),
                   [this] { return eof_; });
    return status_;
}

std::vector<std::string> Process::lines() const {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
}

// Ends each line with a newline, also a last one that was printed without it.
std::string Process::output() const {
    std::string out;
    for (const std::string &line : lines())
        out += line + "\n";
    return out;
}

size_t Process::line_count() const {
    std::lock_guard<std::mutex> l(mu_);
    return lines_.size();
}

// match runs with mu_ held, so it must not call lines(), output() or line_count() on the same
// process. Passing an earlier line_count() as from skips what was printed before.
std::optional<std::string> Process::wait_line(const std::function<bool(const std::string &)> &match,
                                              int timeout_ms, size_t from) const {
    std::unique_lock<std::mutex> l(mu_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t i = from;
    for (;;) {
        for (; i < lines_.size(); i++)
            if (match(lines_[i]))
                return lines_[i];
        if (eof_ || cv_.wait_until(l, end) == std::cv_status::timeout) {
            // Lines may have been added between the deadline and getting the lock back, so they
            // are checked before giving up.
            for (; i < lines_.size(); i++)
                if (match(lines_[i]))
                    return lines_[i];
            return std::nullopt;
        }
    }
}

// "trace 1200 wave 0 ff" gives ns 1200, what "wave" and args "0" and "ff". Other lines leave what
// empty, which trace() relies on.
TraceEvent parse_trace(const std::string &line) {
    TraceEvent e;
    std::istringstream is(line);
    std::string word;
    is >> word;
    if (word != "trace")
        return e;
    is >> e.ns >> e.what;
    while (is >> word)
        e.args.push_back(word);
    return e;
}

// Needs three digits from 0 to 2, for red, green and blue: "210" gives 0xff8000.
uint32_t display_rgb(const std::string &code) {
    static const uint32_t level[] = {0x00, 0x80, 0xff};
    return level[code[0] - '0'] << 16 | level[code[1] - '0'] << 8 | level[code[2] - '0'];
}

BoardRun::BoardRun(const std::vector<std::string> &args,
                   const std::map<std::string, std::optional<std::string>> &env, Output output,
                   const std::string &binary)
    : Process(
          [&] {
              std::vector<std::string> argv = {binary};
              argv.insert(argv.end(), args.begin(), args.end());
              return argv;
          }(),
          env, output) {}

// Runs before ~Process(), so the program gets SIGTERM and five seconds to end by itself before the
// whole group is killed.
BoardRun::~BoardRun() {
    if (!exited()) {
        signal(SIGTERM);
        wait_exit(5000);
    }
}

bool BoardRun::wait_ready(int timeout_ms) const {
    return wait_line([](const std::string &l) { return l.rfind("Serving ", 0) == 0; }, timeout_ms)
        .has_value();
}

// Takes the first child listed for the main thread, or -1 when there is none.
pid_t BoardRun::server() const {
    std::ifstream in("/proc/" + std::to_string(pid()) + "/task/" + std::to_string(pid()) +
                     "/children");
    pid_t child = -1;
    in >> child;
    return child;
}

std::vector<TraceEvent> BoardRun::trace(const std::string &what) const {
    std::vector<TraceEvent> out;
    for (const std::string &line : lines()) {
        TraceEvent e = parse_trace(line);
        if (!e.what.empty() && e.what == what)
            out.push_back(e);
    }
    return out;
}

std::optional<TraceEvent> BoardRun::wait_trace(const std::string &what,
                                               const std::function<bool(const TraceEvent &)> &match,
                                               int timeout_ms, uint64_t after_ns) const {
    TraceEvent found;
    auto line = wait_line(
        [&](const std::string &l) {
            TraceEvent e = parse_trace(l);
            // Lines already printed are searched too; after_ns is what rules out older events, and
            // an event at exactly that time still counts. match sees only events that passed both
            // tests, and runs under the lock of wait_line().
            if (e.what != what || e.ns < after_ns || !match(e))
                return false;
            found = e;
            return true;
        },
        timeout_ms);
    if (!line)
        return std::nullopt;
    return found;
}

std::vector<uint32_t> BoardRun::last_wave() const {
    std::vector<TraceEvent> waves = trace("wave");
    std::vector<uint32_t> out;
    if (waves.empty())
        return out;
    const TraceEvent &w = waves.back();
    // The first argument is not a value of the wave and is left out; the rest are hexadecimal, so
    // "trace 5 wave 7 ff8000 10" gives 0xff8000 and 0x10.
    for (size_t i = 1; i < w.args.size(); i++)
        out.push_back(uint32_t(std::stoul(w.args[i], nullptr, 16)));
    return out;
}

} // namespace vboard
