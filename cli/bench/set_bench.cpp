// The cost of one `tessivo set` as a shell pays it, exec'd and waited for,
// against the plainest program a shell could exec instead: /usr/bin/printf.
// Both run in rounds of a batch each, alternating, so that neither always
// meets a warmer or a busier machine; the figures are the median round's,
// in time and in the CPU time the children used, which a machine busy with
// other work sways less.
//   tessivo_cli_bench TESSIVO [CALLS] [--device PATH]
// CALLS (default 2000) of each; the device is a plain file in a scratch
// directory unless --device names another node, e.g. the virtual board's.
// Ends with a summary line (driver/tests/figure.h); status 1 when a call failed.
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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 50;

// Runs the program with its output on /dev/null and adds the CPU time it
// took, user and system, to *cpuUs; true when it exits 0.
bool spawnAndWait(const std::vector<std::string> &args, double *cpuUs) {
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
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            return false;
    for (const timeval &t : {usage.ru_utime, usage.ru_stime})
        *cpuUs += double(t.tv_sec) * 1e6 + double(t.tv_usec);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A call of one batch: the time it took, and the CPU time it used.
struct Cost {
    double wallUs = 0;
    double cpuUs = 0;
};

Cost batch(const std::vector<std::string> &args, long long *failed) {
    Cost cost;
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i)
        if (!spawnAndWait(args, &cost.cpuUs))
            ++*failed;
    cost.wallUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    cost.wallUs /= kBatch;
    cost.cpuUs /= kBatch;
    return cost;
}

double median(const std::vector<Cost> &costs, double Cost::*field) {
    std::vector<double> values;
    for (const Cost &cost : costs)
        values.push_back(cost.*field);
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
    batch(set, &failed);
    batch(printf, &failed);

    std::vector<Cost> setCosts, printfCosts;
    const auto start = Clock::now();
    for (long round = 0; round < calls / kBatch; ++round) {
        if (round % 2 == 0) {
            setCosts.push_back(batch(set, &failed));
            printfCosts.push_back(batch(printf, &failed));
        } else {
            printfCosts.push_back(batch(printf, &failed));
            setCosts.push_back(batch(set, &failed));
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // a file keeps the line feed, a node its three digits
    const bool held = failed == 0 && contentOf(device).compare(0, 3, "210") == 0;
    if (ownDevice) {
        std::remove(device.c_str());
        rmdir(scratch.c_str());
    }

    const double wall = median(setCosts, &Cost::wallUs);
    const double bareWall = median(printfCosts, &Cost::wallUs);
    const double cpu = median(setCosts, &Cost::cpuUs);
    const double bareCpu = median(printfCosts, &Cost::cpuUs);
    std::printf("a call, median of %zu rounds of %d:   time      CPU time\n", setCosts.size(),
                kBatch);
    std::printf("  tessivo set 210                 %8.1f us %8.1f us\n", wall, cpu);
    std::printf("  /usr/bin/printf 210             %8.1f us %8.1f us\n", bareWall, bareCpu);
    std::printf("  ratio                           %8.2f    %8.2f\n", wall / bareWall,
                cpu / bareCpu);
    using tessivo_figure::fixed;
    tessivo_figure::print("cli-set", (long long)(setCosts.size() + printfCosts.size()) * kBatch,
                          held, seconds,
                          {{"set_us", fixed(wall, 1)},
                           {"printf_us", fixed(bareWall, 1)},
                           {"ratio", fixed(wall / bareWall, 2)},
                           {"set_cpu_us", fixed(cpu, 1)},
                           {"printf_cpu_us", fixed(bareCpu, 1)},
                           {"cpu_ratio", fixed(cpu / bareCpu, 2)},
                           {"failed", std::to_string(failed)}});
    return held ? 0 : 1;
}
