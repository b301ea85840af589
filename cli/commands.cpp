#include "commands.h"

#include "actions.h"
#include "colours.h"
#include "columns.h"
#include "cpuload.h"
#include "demo.h"
#include "device.h"
#include "triggers.h"

#include <algorithm>
#include <cctype>

namespace tessivo {

namespace {

std::string demoTables() {
    Words tables = namesOf(kDemoTables);
    tables[0] += " (the default)";
    return listed(tables, ", ", ", ");
}

std::string speedTimes() {
    Words speeds;
    for (const DemoSpeed &speed : kDemoSpeeds)
        speeds.push_back(std::string(speed.name) + " " + std::to_string(speed.intervalMs) + " ms" +
                         (speeds.empty() ? " (the default)" : ""));
    return listed(speeds, ", ", " or ");
}

// A table's rows as completion words: each row's name, and what it is.
template <typename Rows, typename Describe>
Candidates candidatesOf(const Rows &rows, Describe describe) {
    Candidates words;
    for (const auto &row : rows)
        words.push_back({row.name, describe(row)});
    return words;
}

Candidates speedWords() {
    return candidatesOf(kDemoSpeeds, [](const DemoSpeed &speed) {
        return std::to_string(speed.intervalMs) + " ms";
    });
}

Candidates colourWords(const Invocation &) {
    return candidatesOf(kColours, [](const Colour &colour) { return std::string(colour.code); });
}

Candidates tableWords(const Invocation &) {
    return candidatesOf(kDemoTables, [](const DemoTable &table) {
        return std::to_string(table.size) + " colours";
    });
}

Candidates commandWords(const Invocation &) {
    return candidatesOf(commands(), [](const Command &command) { return command.summary(); });
}

} // namespace

std::string Command::summary() const {
    for (std::size_t at = helpText.find(". "); at != std::string::npos;
         at = helpText.find(". ", at + 1))
        if (at + 2 < helpText.size() && std::isupper(static_cast<unsigned char>(helpText[at + 2])))
            return helpText.substr(0, at + 1);
    return helpText;
}

const std::vector<Option> &options() {
    static const std::vector<Option> kOptions = {
        Option("--device")
            .value("PATH")
            .path()
            .global()
            .help(std::string("the device file (default ") + kDevicePath + ")"),
        Option("--speed")
            .value(listed(namesOf(kDemoSpeeds), "|", "|"))
            .help("the time a colour shows: " + speedTimes())
            .values(speedWords),
        Option("--interval")
            .value("MS")
            .help("the time between two samples, in milliseconds: " +
                  std::to_string(kShortestInterval) + " to " + std::to_string(kLongestInterval) +
                  " (default " + std::to_string(kDemoSpeeds[0].intervalMs) + ")"),
        Option("--code").help("print the code alone, e.g. 210"),
        Option("--leds").value("PATH").path().help(
            std::string("the LED class's directory (default ") + kLedsPath + ")"),
        Option("--help").letter('h').global().help(
            "show the help; after a command, that command's"),
        Option("--version").letter('V').global().help("show the version"),
    };
    return kOptions;
}

const std::vector<Command> &commands() {
    static const std::vector<Command> kCommands = {
        Command("set")
            .operands("CODE|NAME", 1)
            .help("Shows one colour: a code of three digits, red, green and blue, each 0 (off), "
                  "1 (half) or 2 (full), or its name, e.g. 210 or orange. A name takes any "
                  "case, and a space, an underscore, a hyphen or nothing between its words "
                  "(light blue, light_blue, lightblue); gray is grey. tessivo list shows the " +
                  std::to_string(kColours.size()) + ".")
            .runs(runSet)
            .completes(colourWords),
        Command("get")
            .option("--code")
            .help("Prints the colour the LED shows, e.g. \"210 orange\". With --code, the code "
                  "alone, e.g. \"210\", for a script.")
            .runs(runGet),
        Command("off").help("Switches the LED off (000).").runs(runOff),
        Command("list")
            .help("Lists the " + std::to_string(kColours.size()) +
                  " colours with their names, in the picker's order. On a colour terminal each "
                  "comes after a swatch of it, unless NO_COLOR is set.")
            .runs(runList),
        Command("demo")
            .operands("[TABLE]", 1)
            .option("--speed")
            .help("Runs a demo table until stopped, a colour at each tick: " + demoTables() +
                  ". A device error is reported once, and the next tick tries again.")
            .runs(runDemo)
            .completes(tableWords),
        Command("cpu")
            .option("--interval")
            .help(std::string("Shows the CPU load, green (idle) to red (busy), until stopped. "
                              "The first sample only measures and shows ") +
                  kCpuNoSample +
                  "; each later one shows the load since the one before. A device error is "
                  "reported once, and the next sample tries again.")
            .runs(runCpu),
        Command("trigger")
            .operands("[CHANNEL TRIGGER]", 2)
            .option("--leds")
            .help("Prints each channel's LED trigger, or gives one channel (red, green or blue) "
                  "one of the triggers the kernel lists, e.g. heartbeat, or none to take it "
                  "off. A trigger built as a module is listed once it is loaded (modprobe "
                  "ledtrig-timer), and setting one needs root. A colour set later takes the "
                  "channels back from their triggers.")
            .runs(runTrigger)
            .completes(triggerWords),
        Command("help")
            .operands("[COMMAND]", 1)
            .help("Shows the list of commands, or what COMMAND takes.")
            .completes(commandWords),
    };
    return kCommands;
}

const Option *findOption(const std::string &word) {
    return findOption(options(), word);
}

bool takes(const Command &command, const Option &option) {
    return option.isGlobal || std::find(command.options.begin(), command.options.end(),
                                        option.name) != command.options.end();
}

const Command *findCommand(const std::string &name) {
    for (const Command &command : commands())
        if (name == command.name)
            return &command;
    return nullptr;
}

} // namespace tessivo
