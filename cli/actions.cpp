#include "actions.h"

#include "colours.h"
#include "columns.h"
#include "cpuload.h"
#include "demo.h"
#include "device.h"
#include "error.h"
#include "spelling.h"
#include "terminal.h"
#include "triggers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace tessivo {

namespace {

std::string deviceOf(const Invocation &invocation) {
    return invocation.value("--device").value_or(kDevicePath);
}

bool looksLikeACode(const std::string &word) {
    return word.size() == 3 && std::all_of(word.begin(), word.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c));
           });
}

const Colour &colourOperand(const std::string &word) {
    if (const Colour *colour = findColour(word))
        return *colour;
    if (looksLikeACode(word))
        throw UsageError("unknown colour " + quoted(word) +
                         "; a code is three digits, each 0, 1 or 2");
    const std::string near = didYouMean(word, namesOf(kColours), colourKey);
    throw UsageError(
        "unknown colour " + quoted(word) +
        (near.empty() ? "; tessivo list shows the " + std::to_string(kColours.size()) + " colours"
                      : near));
}

const DemoTable &tableOperand(const std::string &word) {
    for (const DemoTable &table : kDemoTables)
        if (word == table.name)
            return table;
    const std::string near = didYouMean(word, namesOf(kDemoTables));
    throw UsageError(
        "unknown demo table " + quoted(word) +
        (near.empty() ? "; the tables are " + listed(namesOf(kDemoTables), ", ", ", ") : near));
}

std::chrono::milliseconds speedOption(const std::optional<std::string> &speed) {
    if (!speed)
        return std::chrono::milliseconds(kDemoSpeeds[0].intervalMs);
    for (const DemoSpeed &known : kDemoSpeeds)
        if (*speed == known.name)
            return std::chrono::milliseconds(known.intervalMs);
    const std::string near = didYouMean(*speed, namesOf(kDemoSpeeds));
    throw UsageError(
        "unknown speed " + quoted(*speed) +
        (near.empty() ? "; the speeds are " + listed(namesOf(kDemoSpeeds), ", ", " and ") : near));
}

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

const char *channelOperand(const std::string &word) {
    for (const char *channel : kChannels)
        if (word == channel)
            return channel;
    throw UsageError("unknown channel " + quoted(word) + "; the channels are red, green and blue");
}

// The shared writer, with the node named in a write error as in the open
// and read errors: the picker's box says "Write error: cause" alone.
void setColour(const std::string &device, std::string_view code) {
    try {
        writeColour(device, code);
    } catch (const WriteError &error) {
        throw Error("Cannot write " + quoted(device) + ": " + error.cause());
    }
}

// Reports each failure of a run once: again only after a success between.
class Reporter {
public:
    explicit Reporter(std::FILE *err) : err(err) {}
    void failed(const std::exception &error) {
        if (!reported)
            reportFailure(err, "tessivo", error);
        reported = true;
    }
    void succeeded() { reported = false; }

private:
    std::FILE *err;
    bool reported = false;
};

} // namespace

int runSet(const Invocation &invocation, CommandEnvironment &) {
    if (invocation.words.size() < 2)
        throw UsageError("set needs a colour: a code such as 210 or a name such as orange");
    setColour(deviceOf(invocation), colourOperand(invocation.words[1]).code);
    return kOk;
}

int runOff(const Invocation &invocation, CommandEnvironment &) {
    setColour(deviceOf(invocation), findColour("000")->code);
    return kOk;
}

int runGet(const Invocation &invocation, CommandEnvironment &environment) {
    const std::string device = deviceOf(invocation);
    const std::string code = readColour(device);
    const Colour *colour = code.size() == 3 ? findColour(code) : nullptr;
    if (!colour || code != colour->code)
        throw Error("Cannot read " + quoted(device) + ": it holds " + quoted(code) +
                    ", not a colour code");
    if (invocation.has("--code"))
        std::fprintf(environment.out, "%s\n", colour->code);
    else
        std::fprintf(environment.out, "%s %s\n", colour->code, colour->name);
    return kOk;
}

int runList(const Invocation &, CommandEnvironment &environment) {
    for (const Colour &colour : kColours)
        std::fprintf(environment.out, "%s%s %s\n",
                     environment.colourTerminal ? swatch(colour).c_str() : "", colour.code,
                     colour.name);
    return kOk;
}

int runDemo(const Invocation &invocation, CommandEnvironment &environment) {
    // no table named: the first
    const DemoTable &table =
        invocation.words.size() > 1 ? tableOperand(invocation.words[1]) : kDemoTables[0];
    const std::chrono::milliseconds interval = speedOption(invocation.value("--speed"));
    const std::string device = deviceOf(invocation);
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
// reaches the command line's one report).
int runCpu(const Invocation &invocation, CommandEnvironment &environment) {
    const std::chrono::milliseconds interval = intervalOption(invocation.value("--interval"));
    const std::string device = deviceOf(invocation);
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

// Each channel's trigger, or one channel's set. The name is one the kernel
// lists, so that a trigger missing says which there are: the file itself
// only answers EINVAL.
int runTrigger(const Invocation &invocation, CommandEnvironment &environment) {
    const LedClass leds(invocation.value("--leds").value_or(kLedsPath), deviceOf(invocation));
    const Words &words = invocation.words;
    if (words.size() == 1) {
        std::string lines;
        for (const char *channel : kChannels)
            lines += std::string(channel) + " " + escaped(leds.triggers(channel).current) + "\n";
        std::fputs(lines.c_str(), environment.out);
        return kOk;
    }
    if (words.size() == 2)
        throw UsageError("trigger needs a channel and a trigger, e.g. trigger red heartbeat");
    leds.setTrigger(channelOperand(words[1]), words[2]);
    return kOk;
}

Candidates triggerWords(const Invocation &before) {
    Candidates words;
    if (before.words.size() == 1) {
        for (const char *channel : kChannels)
            words.push_back({channel, "the LED's " + std::string(channel) + " channel"});
        return words;
    }
    try {
        const LedClass leds(before.value("--leds").value_or(kLedsPath), deviceOf(before));
        for (const std::string &name : leds.triggers(before.words[1]).offered)
            words.push_back({name, ""});
    } catch (const std::runtime_error &) {
    }
    return words;
}

} // namespace tessivo
