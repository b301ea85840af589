// The command's subcommands and options, as the tables the parser and the
// help go by: a subcommand or an option is one row.
#pragma once

#include "command.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessivo {

using Words = std::vector<std::string>;

struct Option {
    std::string name;  // "--device"
    char letter;       // the one-letter form, 'h' for -h; 0 for none
    std::string value; // the value as the help names it, e.g. "PATH"; empty for a flag
    bool global;       // every command takes it
    bool path;         // the value is a file's path
    std::string help;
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
    std::string name;
    std::string operands; // as its usage shows them, e.g. "[TABLE]"
    std::size_t most;     // operands at the most
    Words options;        // the options it takes besides the global ones
    std::string summary;  // its line in the list of commands
    std::string help;     // its own help, after its usage
    int (*run)(const Invocation &, CommandEnvironment &);
};

const std::vector<Option> &options();
const std::vector<Command> &commands();

const Option *findOption(const std::string &word); // by "--name" or "-l"
const Command *findCommand(const std::string &name);

} // namespace tessivo
