// The command's subcommands and options, as the tables the parser, the
// help and the shell completion all go by: a subcommand or an option is
// one row.
#pragma once

#include "command.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessivo {

using Words = std::vector<std::string>;

// A text of the tables is a literal; where it says @name@ the help puts in
// the fact of that name (the tables' names, counts, defaults), so that a
// plain run builds no text.
struct Option {
    const char *name;  // "--device"
    char letter;       // the one-letter form, 'h' for -h; 0 for none
    const char *value; // the value as the help names it, e.g. "PATH"; nullptr for a flag
    bool global;       // every command takes it
    bool path;         // the value is a file's path
    const char *help;
    Words (*values)(); // the words the value may be, for the completion; nullptr: any
};

// One run of the command: the subcommand and its operands, and the options given.
struct Invocation {
    Words words;
    std::map<std::string, std::string> given; // an option's name and value, "" for a flag
    bool has(const std::string &option) const { return given.count(option) != 0; }
    std::optional<std::string> value(const std::string &option) const;
    std::string device() const;
};

struct Command {
    const char *name;
    const char *operands; // as its usage shows them, e.g. "[TABLE]"
    std::size_t most;     // operands at the most
    Words options;        // the options it takes besides the global ones
    const char *summary;  // its line in the list of commands
    const char *help;     // its own help, after its usage
    int (*run)(const Invocation &, CommandEnvironment &);
    // The words the next operand may be after those the invocation has, for
    // the completion; nullptr: any.
    Words (*operandWords)(const Invocation &before);
};

const std::vector<Option> &options();
const std::vector<Command> &commands();

const Option *findOption(const std::string &word); // by "--name" or "-l"
const Command *findCommand(const std::string &name);
bool takes(const Command &command, const Option &option);

// The subcommand the shells' completion calls (completion.h): not listed.
inline constexpr const char *kCompleteCommand = "__complete";

} // namespace tessivo
