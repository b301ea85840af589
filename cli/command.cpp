#include "command.h"

#include "colours.h"
#include "cpuload.h"
#include "demo.h"
#include "device.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace tessivo {

namespace {

const char kUsage[] = R"(Usage: tessivo [--device PATH] COMMAND
Shows colours on the Tessivo LED through its device file.

Commands:
  set CODE|NAME    show one colour: a code 000 ... 222 (red, green, blue,
                   each 0, 1 or 2) or its name, e.g. 210 or orange
  get              print the colour shown, e.g. "210 orange"
  off              switch the LED off (000)
  list             the 27 colours with their names
  demo [TABLE] [--speed slow|moderate|fast]
                   run a demo table until stopped: 27 (the default), 8,
                   high, mid, low, peak-wave, red-blue
  cpu [--interval MS]
                   show the CPU load, green (idle) to red (busy), every MS
                   milliseconds (default 1000) until stopped

Options:
  --device PATH    the device file (default /dev/tessivo)
  --help           show this help
  --version        show the version

Ctrl-C or SIGTERM stops any command at once, even one waiting on the device;
the LED keeps its colour, and the command ends by that signal (a shell shows
status 130 or 143).
Exit status: 0 success, 1 a device, stat or output error, 2 a usage error.
)";

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// A usage error: its text is the one line the command prints.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Invocation {
    std::string device = kDevicePath;
    std::vector<std::string> words; // the command and its operands
    std::optional<std::string> speed;
    std::optional<std::string> interval;
};

// The value of an option given as "--name VALUE" or "--name=VALUE", if
// args[i] is that option; i then points at its last word.
std::optional<std::string> optionValue(const std::vector<std::string> &args, std::size_t &i,
                                       std::string_view name) {
    const std::string &arg = args[i];
    if (arg == name) {
        if (i + 1 == args.size())
            throw UsageError(std::string(name) + " needs a value");
        return args[++i];
    }
    if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
        arg[name.size()] == '=')
        return arg.substr(name.size() + 1);
    return std::nullopt;
}

Invocation parse(const std::vector<std::string> &args) {
    Invocation invocation;
    bool operandsOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (operandsOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            invocation.words.push_back(arg);
        } else if (arg == "--") {
            operandsOnly = true;
        } else if (auto device = optionValue(args, i, "--device")) {
            if (device->empty())
                throw UsageError("--device needs a path");
            invocation.device = *device;
        } else if (auto speed = optionValue(args, i, "--speed")) {
            invocation.speed = speed;
        } else if (auto interval = optionValue(args, i, "--interval")) {
            invocation.interval = interval;
        } else {
            throw UsageError("unknown option " + quoted(arg));
        }
    }
    return invocation;
}

void expectOperands(const Invocation &invocation, std::size_t most) {
    if (invocation.words.size() > most + 1)
        throw UsageError(invocation.words[0] + " takes " +
                         (most ? "one operand" : std::string("no operands")) + ", not " +
                         quoted(invocation.words[most + 1]));
}

void refuseOption(const Invocation &invocation, const std::optional<std::string> &option,
                  const char *name) {
    if (option)
        throw UsageError(escaped(invocation.words[0]) + " takes no " + name);
}

const Colour &colourOperand(const std::string &word) {
    if (const Colour *colour = findColour(word))
        return *colour;
    throw UsageError("unknown colour " + quoted(word) + "; tessivo list shows the 27 colours");
}

// The shared writer, with the node named in a write error as in the open
// and read errors: the picker's box says "Write error: cause" alone.
void setColour(const std::string &device, std::string_view code) {
    try {
        writeColour(device, code);
    } catch (const WriteError &error) {
        throw std::runtime_error("Cannot write " + quoted(device) + ": " + error.cause());
    }
}

// Reports each failure of a run once: again only after a success between.
class Reporter {
public:
    explicit Reporter(std::FILE *err) : err(err) {}
    void failed(const std::exception &error) {
        if (!reported)
            std::fprintf(err, "tessivo: %s\n", error.what());
        std::fflush(err);
        reported = true;
    }
    void succeeded() { reported = false; }

private:
    std::FILE *err;
    bool reported = false;
};

int runDemo(const std::string &device, const DemoTable &table, std::chrono::milliseconds interval,
            CommandEnvironment &environment) {
    Reporter reporter(environment.err);
    std::int32_t stage = 0;
    while (environment.wait(interval)) {
        try {
            setColour(device, demoEntry(table, stage));
            // Not reached when the write failed: the same entry is tried again.
            ++stage;
            reporter.succeeded();
        } catch (const std::runtime_error &error) {
            reporter.failed(error);
        }
    }
    return kOk;
}

// The picker's meter: the first tick only samples and shows kCpuNoSample,
// every later one the load since the tick before, and nothing when no
// counter moved. A stat file that cannot be read ends the run (the error
// reaches runCommand).
int runCpu(const std::string &device, std::chrono::milliseconds interval,
           CommandEnvironment &environment) {
    Reporter reporter(environment.err);
    CpuMeter meter;
    while (environment.wait(interval)) {
        const char *code = meter.next(readCpuTimes(environment.statPath));
        if (!code)
            continue;
        try {
            setColour(device, code);
            reporter.succeeded();
        } catch (const std::runtime_error &error) {
            reporter.failed(error);
        }
    }
    return kOk;
}

// 256-colour terminal: the cube's levels 0, 2 and 5 come nearest to 0x00,
// 0x80 and 0xFF.
std::string swatch(const Colour &colour) {
    int index = 16;
    for (int channel = 0; channel < 3; ++channel) {
        static const int kCube[] = {0, 2, 5};
        index += kCube[colour.code[channel] - '0'] * (channel == 0 ? 36 : channel == 1 ? 6 : 1);
    }
    return "\033[48;5;" + std::to_string(index) + "m    \033[0m ";
}

const DemoTable &tableOperand(const std::string &word) {
    for (const DemoTable &table : kDemoTables)
        if (word == table.name)
            return table;
    std::string names;
    for (const DemoTable &table : kDemoTables)
        names += std::string(names.empty() ? "" : ", ") + table.name;
    throw UsageError("unknown demo table " + quoted(word) + "; the tables are " + names);
}

std::chrono::milliseconds speedOption(const std::optional<std::string> &speed) {
    if (!speed)
        return std::chrono::milliseconds(kDemoSpeeds[0].intervalMs);
    for (const DemoSpeed &known : kDemoSpeeds)
        if (*speed == known.name)
            return std::chrono::milliseconds(known.intervalMs);
    throw UsageError("unknown speed " + quoted(*speed) +
                     "; the speeds are slow, moderate and fast");
}

constexpr int kShortestInterval = 10;
constexpr int kLongestInterval = 3600000;

std::chrono::milliseconds intervalOption(const std::optional<std::string> &interval) {
    if (!interval)
        return std::chrono::milliseconds(kDemoSpeeds[0].intervalMs);
    int ms = 0;
    const char *const end = interval->data() + interval->size();
    const auto [stop, error] = std::from_chars(interval->data(), end, ms);
    if (error != std::errc() || stop != end || interval->empty() || ms < kShortestInterval ||
        ms > kLongestInterval)
        throw UsageError("--interval takes whole milliseconds from " +
                         std::to_string(kShortestInterval) + " to " +
                         std::to_string(kLongestInterval) + ", not " + quoted(*interval));
    return std::chrono::milliseconds(ms);
}

int dispatch(const Invocation &invocation, CommandEnvironment &environment) {
    const std::string &command = invocation.words[0];
    if (command != "demo")
        refuseOption(invocation, invocation.speed, "--speed");
    if (command != "cpu")
        refuseOption(invocation, invocation.interval, "--interval");

    if (command == "set") {
        if (invocation.words.size() < 2)
            throw UsageError("set needs a colour: a code such as 210 or a name such as orange");
        expectOperands(invocation, 1);
        setColour(invocation.device, colourOperand(invocation.words[1]).code);
        return kOk;
    }
    if (command == "off") {
        expectOperands(invocation, 0);
        setColour(invocation.device, findColour("000")->code);
        return kOk;
    }
    if (command == "get") {
        expectOperands(invocation, 0);
        const std::string code = readColour(invocation.device);
        const Colour *colour = code.size() == 3 ? findColour(code) : nullptr;
        if (!colour || code != colour->code)
            throw std::runtime_error("Cannot read " + quoted(invocation.device) + ": it holds " +
                                     quoted(code) + ", not a colour code");
        std::fprintf(environment.out, "%s %s\n", colour->code, colour->name);
        return kOk;
    }
    if (command == "list") {
        expectOperands(invocation, 0);
        for (const Colour &colour : kColours)
            std::fprintf(environment.out, "%s%s %s\n",
                         environment.colourTerminal ? swatch(colour).c_str() : "", colour.code,
                         colour.name);
        return kOk;
    }
    if (command == "demo") {
        expectOperands(invocation, 1);
        // no table named: the first
        const DemoTable &table =
            invocation.words.size() > 1 ? tableOperand(invocation.words[1]) : kDemoTables[0];
        return runDemo(invocation.device, table, speedOption(invocation.speed), environment);
    }
    if (command == "cpu") {
        expectOperands(invocation, 0);
        return runCpu(invocation.device, intervalOption(invocation.interval), environment);
    }
    throw UsageError("unknown command " + quoted(command) + "; tessivo --help lists the commands");
}

int run(const std::vector<std::string> &args, CommandEnvironment &environment) {
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        std::fputs(kUsage, environment.out);
        return kOk;
    }
    if (std::find(args.begin(), args.end(), "--version") != args.end()) {
        std::fprintf(environment.out, "tessivo %s\n", TESSIVO_VERSION);
        return kOk;
    }
    try {
        const Invocation invocation = parse(args);
        if (invocation.words.empty())
            throw UsageError("no command; tessivo --help lists the commands");
        return dispatch(invocation, environment);
    } catch (const UsageError &error) {
        std::fprintf(environment.err, "tessivo: %s\n", error.what());
        return kUsageError;
    } catch (const std::runtime_error &error) {
        std::fprintf(environment.err, "tessivo: %s\n", error.what());
        return kFailed;
    }
}

} // namespace

int runCommand(const std::vector<std::string> &args, CommandEnvironment &environment) {
    const int status = run(args, environment);
    // Output that did not get out fails the run, as in coreutils: a full disk
    // or a closed stdout is no success. The cause is gone when an earlier
    // write failed and left nothing to flush.
    errno = 0;
    if (std::fflush(environment.out) == 0 && !std::ferror(environment.out))
        return status;
    const int error = errno;
    std::fprintf(environment.err, "tessivo: write error%s%s\n", error ? ": " : "",
                 error ? std::strerror(error) : "");
    return status == kOk ? kFailed : status;
}

} // namespace tessivo
