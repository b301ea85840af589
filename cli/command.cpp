/*
 * Turns a command line into one action on the LED's device file or its trigger files, and into an
 * exit status. runCommand calls run, which answers a completion request first, then help or
 * version, and otherwise parses the words into an Invocation and dispatches it through the
 * commands table. Failures travel as exceptions that run prints: a UsageError gives status 2,
 * another runtime_error status 1. The two tables near the end also drive option checks,
 * suggestions and help, so a new command or option starts there. The output is flushed last, since
 * losing it turns success into failure.
 */
#include "command.h"

#include "colours.h"
#include "commands.h"
#include "completion.h"
#include "cpuload.h"
#include "demo.h"
#include "device.h"
#include "spelling.h"
#include "triggers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace tessivo {

namespace {

// globalHelp spells these three values out in its last line, so the two must change together.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// A usage error: its text is the one line the command prints.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- the words the tables name ----------------------------------------------

// The names of a table's rows.
template <typename Rows> Words namesOf(const Rows &rows) {
    Words names;
    for (const auto &row : rows)
        names.push_back(row.name);
    return names;
}

// The separator `last` stands before the final word only: a, b and c with ", " and " or " give "a,
// b or c". A single word gets no separator, because i == 0 is tested first.
std::string joined(const Words &words, const std::string &between, const std::string &last) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? last : between) + words[i];
    return text;
}

// ---- operands and option values ---------------------------------------------

void expectOperands(const Invocation &invocation, std::size_t most) {
    // words[0] is the command itself, hence the + 1. For set 210 020 with most at 1, three words
    // exceed two, and the message names words[2], the first operand too many. Too few operands are
    // left to the commands themselves.
    if (invocation.words.size() > most + 1)
        throw UsageError(invocation.words[0] + " takes " +
                         (most == 0   ? std::string("no operands")
                          : most == 1 ? std::string("one operand")
                                      : std::to_string(most) + " operands") +
                         ", not " + quoted(invocation.words[most + 1]));
}

const Colour &colourOperand(const std::string &word) {
    if (const Colour *colour = findColour(word))
        return *colour;
    // An empty suggestion means that nothing came near, and the message then points to the list
    // instead.
    const std::string near = didYouMean(word, namesOf(kColours), colourKey);
    throw UsageError("unknown colour " + quoted(word) +
                     (near.empty() ? "; tessivo list shows the 27 colours" : near));
}

// Names must match exactly. The result refers to the row in kDemoTables itself, so runDemo can
// hold it for the whole run.
const DemoTable &tableOperand(const std::string &word) {
    for (const DemoTable &table : kDemoTables)
        if (word == table.name)
            return table;
    const std::string near = didYouMean(word, namesOf(kDemoTables));
    throw UsageError(
        "unknown demo table " + quoted(word) +
        (near.empty() ? "; the tables are " + joined(namesOf(kDemoTables), ", ", ", ") : near));
}

std::chrono::milliseconds speedOption(const std::optional<std::string> &speed) {
    // The first row is the default, and the help text marks the first row as such too; reordering
    // kDemoSpeeds changes both.
    if (!speed)
        return std::chrono::milliseconds(kDemoSpeeds[0].intervalMs);
    for (const DemoSpeed &known : kDemoSpeeds)
        if (*speed == known.name)
            return std::chrono::milliseconds(known.intervalMs);
    const std::string near = didYouMean(*speed, namesOf(kDemoSpeeds));
    throw UsageError(
        "unknown speed " + quoted(*speed) +
        (near.empty() ? "; the speeds are " + joined(namesOf(kDemoSpeeds), ", ", " and ") : near));
}

constexpr int kShortestInterval = 10;
constexpr int kLongestInterval = 3600000;

// Without the option the interval is that of the first demo speed, the same figure the help gives
// as the default.
std::chrono::milliseconds intervalOption(const std::optional<std::string> &interval) {
    if (!interval)
        return std::chrono::milliseconds(kDemoSpeeds[0].intervalMs);
    int ms = 0;
    const char *const end = interval->data() + interval->size();
    const auto [stop, error] = std::from_chars(interval->data(), end, ms);
    // The whole word must be a number: 500ms parses as 500 but stops at the m, so stop differs
    // from end. A number too large for int comes back as an error, and -5 parses but falls below
    // the shortest interval.
    if (error != std::errc() || stop != end || interval->empty() || ms < kShortestInterval ||
        ms > kLongestInterval)
        throw UsageError("--interval takes whole milliseconds from " +
                         std::to_string(kShortestInterval) + " to " +
                         std::to_string(kLongestInterval) + ", not " + quoted(*interval));
    return std::chrono::milliseconds(ms);
}

// Serves both dispatch and runHelp, so a mistyped command gets the same message and suggestion
// from either.
const Command &commandOperand(const std::string &word) {
    if (const Command *command = findCommand(word))
        return *command;
    const std::string near = didYouMean(word, namesOf(commands()));
    throw UsageError("unknown command " + quoted(word) +
                     (near.empty() ? "; tessivo --help lists the commands" : near));
}

// ---- the device -------------------------------------------------------------

// The shared writer, with the node named in a write error as in the open
// and read errors: the picker's box says "Write error: cause" alone.
void setColour(const std::string &device, std::string_view code) {
    try {
        writeColour(device, code);
    } catch (const WriteError &error) {
        // It leaves as a plain runtime_error, which the loops of runDemo and runCpu catch to carry
        // on, and which run turns into status 1 for the single commands.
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
        // The run may go on for long after the message, so it must not wait in a buffer.
        std::fflush(err);
        reported = true;
    }
    // Arms the reporter again, so that a device that fails, recovers and fails again is reported
    // twice.
    void succeeded() { reported = false; }

private:
    std::FILE *err;
    bool reported = false;
};

// 256-colour terminal: the cube's levels 0, 2 and 5 come nearest to 0x00,
// 0x80 and 0xFF.
std::string swatch(const Colour &colour) {
    // The colour cube starts at index 16 and weighs red by 36, green by 6 and blue by 1. Code 210
    // gives 16 + 5 * 36 + 2 * 6 + 0 = 208. The digits index kCube, so they must be 0, 1 or 2.
    int index = 16;
    for (int channel = 0; channel < 3; ++channel) {
        static const int kCube[] = {0, 2, 5};
        index += kCube[colour.code[channel] - '0'] * (channel == 0 ? 36 : channel == 1 ? 6 : 1);
    }
    // The reset comes before the last space, which keeps the gap to the code uncoloured.
    return "\033[48;5;" + std::to_string(index) + "m    \033[0m ";
}

// ---- the commands -----------------------------------------------------------

int runSet(const Invocation &invocation, CommandEnvironment &) {
    // dispatch checks only the upper limit of operands, so a missing one has to be caught here
    // before words[1] is read.
    if (invocation.words.size() < 2)
        throw UsageError("set needs a colour: a code such as 210 or a name such as orange");
    // The colour is resolved before setColour runs, so an unknown one is a usage error and leaves
    // the device untouched.
    setColour(invocation.device(), colourOperand(invocation.words[1]).code);
    return kOk;
}

int runOff(const Invocation &invocation, CommandEnvironment &) {
    // Needs a row 000 in the colour table, as the pointer is used directly.
    setColour(invocation.device(), findColour("000")->code);
    return kOk;
}

int runGet(const Invocation &invocation, CommandEnvironment &environment) {
    const std::string device = invocation.device();
    const std::string code = readColour(device);
    // findColour takes names as well as codes. The length test and the comparison with the row's
    // own code make sure that the device held a code: a three-letter name would pass the first
    // test and fail the second.
    const Colour *colour = code.size() == 3 ? findColour(code) : nullptr;
    if (!colour || code != colour->code)
        throw std::runtime_error("Cannot read " + quoted(device) + ": it holds " + quoted(code) +
                                 ", not a colour code");
    if (invocation.has("--code"))
        std::fprintf(environment.out, "%s\n", colour->code);
    else
        std::fprintf(environment.out, "%s %s\n", colour->code, colour->name);
    return kOk;
}

int runList(const Invocation &, CommandEnvironment &environment) {
    // The rows come in table order. The temporary string of swatch lives until the fprintf call
    // has finished, so its c_str() may be passed on.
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
    // Table and speed are settled before the first tick, so a wrong word ends the command with
    // status 2 before any colour is written.
    const std::chrono::milliseconds interval = speedOption(invocation.value("--speed"));
    const std::string device = invocation.device();
    Reporter reporter(environment.err);
    std::int32_t stage = 0;
    // wait paces the loop and also ends it: false means stop, and the run then counts as a
    // success.
    while (environment.wait(interval)) {
        try {
            // stage only counts up here, one step for each write that succeeded; finding the
            // table's entry for it is left to demoEntry.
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
int runCpu(const Invocation &invocation, CommandEnvironment &environment) {
    const std::chrono::milliseconds interval = intervalOption(invocation.value("--interval"));
    const std::string device = invocation.device();
    Reporter reporter(environment.err);
    CpuMeter meter;
    while (environment.wait(interval)) {
        // Outside the try block on purpose: a failed read of the counters leaves the loop, while a
        // failed write below is only reported.
        const char *code = meter.next(readCpuTimes(environment.statPath));
        // A tick without a code writes nothing and leaves the reporter as it was, so it counts
        // neither as a failure nor as a recovery.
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

// Returns the table's own string, which outlives the operand. The spelling must match exactly.
const char *channelOperand(const std::string &word) {
    for (const char *channel : kChannels)
        if (word == channel)
            return channel;
    throw UsageError("unknown channel " + quoted(word) + "; the channels are red, green and blue");
}

// Each channel's trigger, or one channel's set. The name is one the kernel
// lists, so that a trigger missing says which there are: the file itself
// only answers EINVAL.
int runTrigger(const Invocation &invocation, CommandEnvironment &environment) {
    const std::string leds = invocation.value("--leds").value_or(kLedsPath);
    const std::vector<std::string> &words = invocation.words;
    if (words.size() == 1) {
        // The lines are gathered before any is printed, so a channel that cannot be read leaves an
        // error alone and not half a list.
        std::string lines;
        for (const char *channel : kChannels)
            lines += std::string(channel) + " " +
                     escaped(readTriggers(triggerPath(leds, channel)).current) + "\n";
        std::fputs(lines.c_str(), environment.out);
        return kOk;
    }
    // From here on there are exactly three words: one was handled above, two are refused here, and
    // dispatch has refused more than the command's two operands.
    if (words.size() == 2)
        throw UsageError("trigger needs a channel and a trigger, e.g. trigger red heartbeat");
    // The channel is checked first, so only a name from kChannels becomes part of the path to be
    // written.
    const std::string path = triggerPath(leds, channelOperand(words[1]));
    const Triggers triggers = readTriggers(path);
    // The file is read anew on each call, since the triggers on offer change as kernel modules
    // load.
    if (std::find(triggers.offered.begin(), triggers.offered.end(), words[2]) ==
        triggers.offered.end()) {
        std::string names;
        for (const std::string &name : triggers.offered)
            names += (names.empty() ? "" : ", ") + escaped(name);
        throw std::runtime_error("no trigger " + quoted(words[2]) + " in this kernel; it has " +
                                 names +
                                 " (one built as a module comes once loaded: modprobe "
                                 "ledtrig-NAME)");
    }
    writeTrigger(path, words[2]);
    return kOk;
}

// The channels, then the triggers the kernel offers the channel named.
Words triggerWords(const Invocation &before) {
    // words[0] is the command, so with nothing after it the channel is the word to complete.
    if (before.words.size() == 1)
        return Words(std::begin(kChannels), std::end(kChannels));
    try {
        return readTriggers(
                   triggerPath(before.value("--leds").value_or(kLedsPath), before.words[1]))
            .offered;
    } catch (const std::runtime_error &) {
        // Completion has no use for an error: an unknown channel or an unreadable file simply
        // offers no words.
        return {};
    }
}

// ---- help -------------------------------------------------------------------

constexpr std::size_t kWidth = 79;
// The column where the descriptions begin in the help, counted from 0.
constexpr std::size_t kTextColumn = 19;

// The text in lines of at most kWidth characters: the first after `first`,
// every other after `indent` spaces.
std::string wrapped(const std::string &text, const std::string &first, std::size_t indent) {
    std::string out = first, line;
    // Counts only what stands after the last line feed in `first`. A name, a line feed and 19
    // spaces give 19; without a line feed rfind returns npos, npos + 1 wraps to 0 and the full
    // length counts.
    std::size_t column = first.size() - (first.rfind('\n') + 1);
    std::size_t at = 0;
    while (at < text.size()) {
        // The last word has no space after it; min turns the npos of that search into the end of
        // the text.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        // The 1 is the space before the word, so a line may fill all 79 columns. An empty line
        // takes any word, which lets one longer than the width stand whole instead of being
        // preceded by a blank line.
        if (!line.empty() && column + line.size() + 1 + word.size() > kWidth) {
            out += line + "\n" + std::string(indent, ' ');
            column = indent;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

// A name and its text in two columns, the name on a line of its own when it
// reaches into the text's.
std::string entry(const std::string &name, const std::string &text) {
    std::string first = "  " + name;
    // At least two spaces must separate the columns. A name of 15 characters gives 2 + 15 + 2 = 19
    // and still fits; one of 16 gets its own line.
    if (first.size() + 2 > kTextColumn)
        first += "\n" + std::string(kTextColumn, ' ');
    else
        first.resize(kTextColumn, ' ');
    return wrapped(text, first, kTextColumn);
}

// The text with each @name@ in it the fact of that name.
std::string filled(const char *text) {
    // The help takes its figures and names from the same tables and constants that the commands
    // use, so changing one of those changes the text with it. Each function runs only when its
    // name occurs.
    static const struct {
        const char *name;
        std::string (*fact)();
    } kFacts[] = {
        {"colours", [] { return std::to_string(kColours.size()); }},
        {"device", [] { return std::string(kDevicePath); }},
        {"leds", [] { return std::string(kLedsPath); }},
        {"tables",
         [] {
             Words tables = namesOf(kDemoTables);
             // Marks the row that runDemo takes when no table is named.
             tables[0] += " (the default)";
             return joined(tables, ", ", ", ");
         }},
        {"speeds", [] { return joined(namesOf(kDemoSpeeds), "|", "|"); }},
        {"speed-times",
         [] {
             Words speeds;
             // The argument is built before push_back adds it, so speeds is still empty for the
             // first row, and only that one is marked as the default.
             for (const DemoSpeed &speed : kDemoSpeeds)
                 speeds.push_back(std::string(speed.name) + " " + std::to_string(speed.intervalMs) +
                                  " ms" + (speeds.empty() ? " (the default)" : ""));
             return joined(speeds, ", ", " or ");
         }},
        {"interval", [] { return std::to_string(kDemoSpeeds[0].intervalMs); }},
        {"intervals",
         [] {
             return std::to_string(kShortestInterval) + " to " + std::to_string(kLongestInterval);
         }},
        {"no-sample", [] { return std::string(kCpuNoSample); }},
    };
    std::string out;
    for (const char *at = text; *at;) {
        const char *open = std::strchr(at, '@');
        const char *close = open ? std::strchr(open + 1, '@') : nullptr;
        // Without a second @ the rest is copied as it stands, a single @ included.
        if (!close) {
            out += at;
            break;
        }
        out.append(at, open);
        const std::string name(open + 1, close);
        // A name not listed in kFacts adds nothing, and the marker disappears from the text.
        for (const auto &fact : kFacts)
            if (name == fact.name)
                out += fact.fact();
        at = close + 1;
    }
    return out;
}

// Gives "-h, --help" for an option with a letter and "--device PATH" for one with a value.
std::string optionName(const Option &option) {
    return (option.letter ? std::string("-") + option.letter + ", " : std::string()) + option.name +
           (option.value ? std::string(" ") + filled(option.value) : "");
}

std::string synopsis(const Command &command) {
    std::string text = command.name;
    if (*command.operands)
        text += std::string(" ") + command.operands;
    for (const std::string &name : command.options) {
        // Used without a null check: each option a command lists must have a row in options(). For
        // cpu the result is "cpu [--interval MS]".
        const Option &option = *findOption(name);
        text += std::string(" [") + option.name + (option.value ? " " + filled(option.value) : "") +
                "]";
    }
    return text;
}

std::string globalHelp() {
    std::string text = "Usage: tessivo [--device PATH] COMMAND\n"
                       "Shows colours on the Tessivo LED through its device file.\n\n"
                       "Commands:\n";
    for (const Command &command : commands())
        text += entry(synopsis(command), filled(command.summary));
    text += "\nOptions:\n";
    // Options of single commands are left out here, as the synopsis of their command already shows
    // them.
    for (const Option &option : options())
        if (option.global)
            text += entry(optionName(option), filled(option.help));
    return text + "\n" +
           wrapped("tessivo help COMMAND, or COMMAND --help, shows what a command takes. Ctrl-C "
                   "or SIGTERM stops any command at once, even one waiting on the device; the "
                   "LED keeps its colour, and the command ends by that signal (a shell shows "
                   "status 130 or 143).",
                   "", 0) +
           "Exit status: 0 success, 1 a device, stat or output error, 2 a usage error.\n";
}

std::string commandHelp(const Command &command) {
    // The indent of 15 is the length of "Usage: tessivo ", so that a wrapped synopsis lines up
    // under the command.
    std::string text = wrapped(synopsis(command), "Usage: tessivo ", 15) +
                       wrapped(filled(command.help), "", 0) + "\nOptions:\n";
    for (const std::string &name : command.options) {
        const Option &option = *findOption(name);
        text += entry(optionName(option), filled(option.help));
    }
    for (const Option &option : options())
        if (option.global)
            text += entry(optionName(option), filled(option.help));
    return text;
}

int runHelp(const Invocation &invocation, CommandEnvironment &environment) {
    // An unknown command is a usage error here, whereas the --help option falls back to the global
    // help.
    const std::string text = invocation.words.size() > 1
                                 ? commandHelp(commandOperand(invocation.words[1]))
                                 : globalHelp();
    std::fputs(text.c_str(), environment.out);
    return kOk;
}

// ---- the command line -------------------------------------------------------

// The value of an option given as "--name VALUE" or "--name=VALUE", or a
// flag, if args[i] is an option; i then points at its last word.
const Option *takeOption(const std::vector<std::string> &args, std::size_t &i, std::string &value) {
    const std::string &arg = args[i];
    // Only a word with two dashes is split, and at its first equals sign: --device=a=b has the
    // value a=b. Otherwise equals is npos and substr keeps the whole word, so -h=x is not found as
    // an option.
    const std::size_t equals = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
    const Option *option = findOption(arg.substr(0, equals));
    if (!option)
        return nullptr;
    if (!option->value) {
        // Refuses --code=1 rather than dropping the value unnoticed.
        if (equals != std::string::npos)
            throw UsageError(std::string(option->name) + " takes no value");
        value.clear();
    } else if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
    } else if (i + 1 == args.size()) {
        throw UsageError(std::string(option->name) + " needs a value");
    } else {
        // The next word is the value whatever it looks like, even with a leading dash. Moving i
        // makes the loop in parse skip it; arg still refers to the option.
        value = args[++i];
    }
    // Covers both --device= and an empty word after --device.
    if (option->path && value.empty())
        throw UsageError(std::string(option->name) + " needs a path");
    return option;
}

Invocation parse(const std::vector<std::string> &args) {
    Invocation invocation;
    bool operandsOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        std::string value;
        // Options and operands may mix in any order until a -- is met. An empty word and a lone
        // dash count as operands.
        if (operandsOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            invocation.words.push_back(arg);
        } else if (arg == "--") {
            operandsOnly = true;
        } else if (const Option *option = takeOption(args, i, value)) {
            // Stored under the long name, so -h is found as --help. When an option is repeated,
            // the last value wins.
            invocation.given[option->name] = value;
        } else {
            // The suggestion is sought for the part before the equals sign, so a value does not
            // make a near miss look far off.
            throw UsageError("unknown option " + quoted(arg) +
                             didYouMean(arg.substr(0, arg.find('=')), namesOf(options())));
        }
    }
    return invocation;
}

// The command's own options, and the global ones, or a usage error for the
// first other; a command not known takes the global ones.
void checkOptions(const Invocation &invocation, const Command *command) {
    // Goes through the table and not the command line, so of several misplaced options the one
    // earliest in options() is named.
    for (const Option &option : options())
        if (!option.global && invocation.has(option.name) && !(command && takes(*command, option)))
            throw UsageError(escaped(invocation.words[0]) + " takes no " + option.name);
}

int dispatch(const Invocation &invocation, CommandEnvironment &environment) {
    // Must come first, because the checks below read words[0].
    if (invocation.words.empty())
        throw UsageError("no command; tessivo --help lists the commands");
    const Command *known = findCommand(invocation.words[0]);
    // Options are checked before an unknown command is refused: a mistyped command with --speed
    // hears about the option first. commandOperand then throws for a name that is not in the
    // table, so the lines after it have a real command.
    checkOptions(invocation, known);
    const Command &command = commandOperand(invocation.words[0]);
    expectOperands(invocation, command.most);
    return command.run(invocation, environment);
}

// --help and --version come first, whatever else the line holds, as in
// coreutils; the command named with --help is the one whose help it shows.
std::optional<int> helpOrVersion(const std::vector<std::string> &args,
                                 CommandEnvironment &environment) {
    // Words after -- are operands, so a --help among them is not a request for help. When there is
    // no --, the whole line is searched.
    const auto end = std::find(args.begin(), args.end(), "--");
    const auto asks = [&](const char *name, const char *letter) {
        return std::find(args.begin(), end, name) != end ||
               std::find(args.begin(), end, letter) != end;
    };
    if (asks("--help", "-h")) {
        // help with a command: that command's help, as help itself shows it
        const Command *command = nullptr;
        try {
            // The rest of the line may hold usage errors. They are swallowed here, and the global
            // help is shown instead.
            Invocation invocation = parse(args);
            // help set --help is about set, so the leading help is dropped. A bare help --help
            // keeps its one word and shows the help of help.
            if (invocation.words.size() > 1 && invocation.words[0] == "help")
                invocation.words.erase(invocation.words.begin());
            if (!invocation.words.empty())
                command = findCommand(invocation.words[0]);
        } catch (const UsageError &) {
        }
        const std::string text = command ? commandHelp(*command) : globalHelp();
        std::fputs(text.c_str(), environment.out);
        return kOk;
    }
    // Tested after --help, which therefore wins when both are given.
    if (asks("--version", "-V")) {
        std::fprintf(environment.out, "tessivo %s\n", TESSIVO_VERSION);
        return kOk;
    }
    return std::nullopt;
}

int run(const std::vector<std::string> &args, CommandEnvironment &environment) {
    // Comes before the search for --help, since the words to complete may contain it without
    // asking for it.
    if (!args.empty() && args[0] == kCompleteCommand) {
        const std::string words = completion(Words(args.begin() + 1, args.end()));
        std::fputs(words.c_str(), environment.out);
        return kOk;
    }
    try {
        if (const std::optional<int> status = helpOrVersion(args, environment))
            return *status;
        return dispatch(parse(args), environment);
    } catch (const UsageError &error) {
        // This handler must stand before the one for runtime_error, its base class, which would
        // otherwise take usage errors too and return status 1.
        std::fprintf(environment.err, "tessivo: %s\n", error.what());
        return kUsageError;
    } catch (const std::runtime_error &error) {
        std::fprintf(environment.err, "tessivo: %s\n", error.what());
        return kFailed;
    }
}

} // namespace

// ---- the tables -------------------------------------------------------------

const std::vector<Option> &options() {
    // A row holds the name, the letter or 0, the word for the value, whether it is global, whether
    // it is a path, the help and a source of possible values. A null value word makes the option a
    // flag. Texts may hold @name@ markers for filled. Built on first use and never changed, so
    // pointers from findOption stay valid.
    static const std::vector<Option> kOptions = {
        {"--device", 0, "PATH", true, true, "the device file (default @device@)", nullptr},
        {"--speed", 0, "@speeds@", false, false, "the time a colour shows: @speed-times@",
         [] { return namesOf(kDemoSpeeds); }},
        {"--interval", 0, "MS", false, false,
         "the time between two samples, in milliseconds: @intervals@ (default @interval@)",
         nullptr},
        {"--code", 0, nullptr, false, false, "print the code alone, e.g. 210", nullptr},
        {"--leds", 0, "PATH", false, true, "the LED class's directory (default @leds@)", nullptr},
        {"--help", 'h', nullptr, true, false, "show this help", nullptr},
        {"--version", 'V', nullptr, true, false, "show the version", nullptr},
    };
    return kOptions;
}

const std::vector<Command> &commands() {
    // A row holds the name, the operands as shown, how many are allowed at most, the options, the
    // short and the long help, the function to run and a source of operand words. The global help
    // keeps this order. A name in the options must also be in options(), or synopsis fails on it.
    static const std::vector<Command> kCommands = {
        {"set",
         "CODE|NAME",
         1,
         {},
         "show one colour: a code 000 ... 222 (red, green, blue, each 0, 1 or 2) or its name, "
         "e.g. 210 or orange",
         "Shows one colour: a code of three digits, red, green and blue, each 0 (off), 1 (half) "
         "or 2 (full), or its name, e.g. 210 or orange. A name takes any case, and a space, an "
         "underscore, a hyphen or nothing between its words (light blue, light_blue, "
         "lightblue); gray is grey. tessivo list shows the @colours@.",
         runSet,
         [](const Invocation &) { return namesOf(kColours); }},
        {"get",
         "",
         0,
         {"--code"},
         "print the colour shown, e.g. \"210 orange\"",
         "Prints the colour the LED shows, its code and name, e.g. \"210 orange\"; with --code "
         "the code alone, e.g. \"210\", for a script.",
         runGet,
         nullptr},
        {"off",
         "",
         0,
         {},
         "switch the LED off (000)",
         "Switches the LED off: 000.",
         runOff,
         nullptr},
        {"list",
         "",
         0,
         {},
         "the @colours@ colours with their names",
         "Lists the @colours@ colours, a code and its name on each line, in the picker's order; "
         "on a colour terminal each after a swatch of it, unless NO_COLOR is set.",
         runList,
         nullptr},
        {"demo",
         "[TABLE]",
         1,
         {"--speed"},
         "run a demo table until stopped: @tables@",
         "Runs a demo table until stopped, a colour at each tick: @tables@. A device error is "
         "reported once, and the next tick tries again.",
         runDemo,
         [](const Invocation &) { return namesOf(kDemoTables); }},
        {"cpu",
         "",
         0,
         {"--interval"},
         "show the CPU load, green (idle) to red (busy), every MS milliseconds (default "
         "@interval@) until stopped",
         "Shows the CPU load since the sample before, green (idle) to red (busy), until "
         "stopped; @no-sample@ until there is a sample to compare with. A device error is "
         "reported once, and the next sample tries again.",
         runCpu,
         nullptr},
        {"trigger",
         "[CHANNEL TRIGGER]",
         2,
         {"--leds"},
         "print each channel's LED trigger, or give one channel (red, green or blue) one of the "
         "kernel's triggers, e.g. heartbeat, or none; a colour set later takes the channels back "
         "from their triggers",
         "Prints each channel's LED trigger, or gives one channel (red, green or blue) one of the "
         "triggers the kernel lists, e.g. heartbeat, or none to take it off. A colour set later "
         "takes the channels back from their triggers.",
         runTrigger,
         triggerWords},
        {"help",
         "[COMMAND]",
         1,
         {},
         "show this help, or what a command takes",
         "Shows the list of commands, or what COMMAND takes.",
         runHelp,
         [](const Invocation &) { return namesOf(commands()); }},
    };
    return kCommands;
}

// Tells an option not given, nullopt, from one given with an empty value; a flag is stored with an
// empty string.
std::optional<std::string> Invocation::value(const std::string &option) const {
    const auto found = given.find(option);
    if (found == given.end())
        return std::nullopt;
    return found->second;
}

std::string Invocation::device() const {
    return value("--device").value_or(kDevicePath);
}

// Letters cannot be bundled: the word must be exactly a dash and one letter, so -hV matches
// nothing. A letter of 0 means that there is only the long name.
const Option *findOption(const std::string &word) {
    for (const Option &option : options())
        if (word == option.name ||
            (option.letter && word.size() == 2 && word[0] == '-' && word[1] == option.letter))
            return &option;
    return nullptr;
}

// Global options hold for each command and so need no place in a command's own list.
bool takes(const Command &command, const Option &option) {
    return option.global || std::find(command.options.begin(), command.options.end(),
                                      option.name) != command.options.end();
}

// Takes exact names only and returns null for others, which lets helpOrVersion and checkOptions go
// on where commandOperand would throw.
const Command *findCommand(const std::string &name) {
    for (const Command &command : commands())
        if (name == command.name)
            return &command;
    return nullptr;
}

// Needs a terminal with a TERM that is set, not empty and not dumb. An empty NO_COLOR counts as
// unset.
bool showsColours(bool terminal, const char *term, const char *noColor) {
    return terminal && term && *term && std::string_view(term) != "dumb" && !(noColor && *noColor);
}

int runCommand(const std::vector<std::string> &args, CommandEnvironment &environment) {
    const int status = run(args, environment);
    // Output that did not get out fails the run, as in coreutils: a full disk
    // or a closed stdout is no success. The cause is gone when an earlier
    // write failed and left nothing to flush.
    errno = 0;
    // Both tests are needed: the flush can succeed with nothing left to write although an earlier
    // write failed, and only ferror remembers that.
    if (std::fflush(environment.out) == 0 && !std::ferror(environment.out))
        return status;
    // Saved at once, because the fprintf below may change errno.
    const int error = errno;
    std::fprintf(environment.err, "tessivo: write error%s%s\n", error ? ": " : "",
                 error ? std::strerror(error) : "");
    // Only a success is turned into a failure; a usage error keeps its status 2.
    return status == kOk ? kFailed : status;
}

} // namespace tessivo
