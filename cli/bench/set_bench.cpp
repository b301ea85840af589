// The cost of one `tessivo set` as a shell pays it, exec'd and waited for,
// against the plainest program a shell could exec instead: /usr/bin/printf.
// Both run in rounds of a batch each, alternating, so that neither always
// meets a warmer or a busier machine; the figure is the median round's.
//   tessivo_cli_bench TESSIVO [CALLS] [--device PATH]
// CALLS (default 2000) of each; the device is a plain file in a scratch
// directory unless --device names another node, e.g. the virtual board's.
// Ends with a summary line (scripts/figure.h); status 1 when a call failed.
#include "figure.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 50;

// Runs the program with its output on /dev/null; true when it exits 0.
bool spawnAndWait(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Microseconds a call of one batch took; counts the calls that failed.
double batchUs(const std::vector<std::string> &args, long long *failed) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i)
        if (!spawnAndWait(args))
            ++*failed;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBatch;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string contentOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char *argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string device;
    const auto option = std::find(args.begin(), args.end(), "--device");
    if (option != args.end() && option + 1 != args.end()) {
        device = option[1];
        args.erase(option, option + 2);
    }
    const long calls = args.size() > 1 ? std::atol(args[1].c_str()) : 2000;
    if (args.empty() || args.size() > 2 || calls < kBatch) {
        std::fprintf(stderr, "usage: tessivo_cli_bench TESSIVO [CALLS >= %d] [--device PATH]\n",
                     kBatch);
        return 2;
    }

    const char *tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessivo-cli-bench-XXXXXX";
    const bool ownDevice = device.empty();
    if (ownDevice) {
        if (!mkdtemp(scratch.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        device = std::string(scratch) + "/tessivo";
        std::ofstream(device).close();
    }

    const std::vector<std::string> set = {args[0], "set", "210", "--device", device};
    const std::vector<std::string> printf = {"/usr/bin/printf", "210\\n"};
    long long failed = 0;
    // warm the page cache and the dynamic loader's
    batchUs(set, &failed);
    batchUs(printf, &failed);

    std::vector<double> setUs, printfUs;
    const auto start = Clock::now();
    for (long round = 0; round < calls / kBatch; ++round) {
        if (round % 2 == 0) {
            setUs.push_back(batchUs(set, &failed));
            printfUs.push_back(batchUs(printf, &failed));
        } else {
            printfUs.push_back(batchUs(printf, &failed));
            setUs.push_back(batchUs(set, &failed));
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // a file keeps the line feed, a node its three digits
    const bool held = failed == 0 && contentOf(device).compare(0, 3, "210") == 0;
    if (ownDevice) {
        std::remove(device.c_str());
        rmdir(scratch.c_str());
    }

    const double tessivo = median(setUs), bare = median(printfUs);
    std::printf("tessivo set 210, exec'd and waited for: %8.1f us a call (median of %zu "
                "rounds of %d)\n",
                tessivo, setUs.size(), kBatch);
    std::printf("/usr/bin/printf 210, the same:          %8.1f us a call\n", bare);
    std::printf("ratio tessivo / printf:                 %8.2f\n", tessivo / bare);
    tessivo_figure::print("cli-set", (long long)(setUs.size() + printfUs.size()) * kBatch, held,
                          seconds,
                          {{"set_us", tessivo_figure::fixed(tessivo, 1)},
                           {"printf_us", tessivo_figure::fixed(bare, 1)},
                           {"ratio", tessivo_figure::fixed(tessivo / bare, 2)},
                           {"failed", std::to_string(failed)}});
    return held ? 0 : 1;
}
