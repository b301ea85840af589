// The command's grammar: its commands and options, each a row with its
// help text, which the parser, the help, the shells' completion and the
// manual all go by.
#pragma once

#include "environment.h"
#include "options.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tessivo {

struct Command {
    explicit Command(const char *name) : name(name) {}

    // the operands as the usage shows them, e.g. "[TABLE]", and how many at most
    Command &operands(const char *usage, std::size_t most) {
        operandUsage = usage;
        mostOperands = most;
        return *this;
    }
    // an option it takes besides the global ones
    Command &option(const char *name) {
        options.push_back(name);
        return *this;
    }
    // Its help; the first sentence is its line in the list of commands.
    Command &help(std::string text) {
        helpText = std::move(text);
        return *this;
    }
    Command &runs(int (*function)(const Invocation &, CommandEnvironment &)) {
        run = function;
        return *this;
    }
    // the words the next operand may be after those the invocation has
    Command &completes(Candidates (*function)(const Invocation &before)) {
        operandWords = function;
        return *this;
    }

    // The help's first sentence: up to a full stop that a capital follows.
    std::string summary() const;

    const char *name;
    const char *operandUsage = "";
    std::size_t mostOperands = 0;
    Words options;
    std::string helpText;
    // nullptr for help, which the command line shows as it shows --help
    int (*run)(const Invocation &, CommandEnvironment &) = nullptr;
    Candidates (*operandWords)(const Invocation &before) = nullptr;
};

const std::vector<Option> &options();
const std::vector<Command> &commands();

const Option *findOption(const std::string &word); // by "--name" or "-l"
const Command *findCommand(const std::string &name);
bool takes(const Command &command, const Option &option);

// The subcommand the shells' completion calls (completion.h): not listed.
inline constexpr const char *kCompleteCommand = "__complete";

} // namespace tessivo
