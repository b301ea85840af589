// A program's options described once, as rows with named properties, and
// the parser that reads a command line by them: "--name VALUE",
// "--name=VALUE", the one-letter forms, "--" before operands only, and a
// did-you-mean for an option not known. The help, the shells' completion
// and the manual read the same rows (columns.h).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessivo {

using Words = std::vector<std::string>;

// The names of a table's rows (options, commands, colours), in its order.
template <typename Rows> Words namesOf(const Rows &rows) {
    Words names;
    for (const auto &row : rows)
        names.push_back(row.name);
    return names;
}

// A word the completion offers, and what it is, for a shell that shows that.
struct Candidate {
    std::string word;
    std::string description;
};
using Candidates = std::vector<Candidate>;

struct Option {
    explicit Option(const char *name) : name(name) {}

    // the one-letter form: 'h' for -h
    Option &letter(char c) {
        shortLetter = c;
        return *this;
    }
    // takes a value, as the help names it, e.g. "PATH"
    Option &value(std::string name) {
        valueName = std::move(name);
        return *this;
    }
    // the value is a file's path: never empty, completed as one
    Option &path() {
        isPath = true;
        return *this;
    }
    // every command of the program takes it
    Option &global() {
        isGlobal = true;
        return *this;
    }
    Option &help(std::string text) {
        helpText = std::move(text);
        return *this;
    }
    // the words the value may be, for the completion
    Option &values(Candidates (*words)()) {
        choices = words;
        return *this;
    }

    const char *name; // "--device"
    char shortLetter = 0;
    std::string valueName; // empty for a flag
    bool isPath = false;
    bool isGlobal = false;
    std::string helpText;
    Candidates (*choices)() = nullptr;
};

// A command line as read: its operands in order, and each option given.
struct Invocation {
    Words words;
    std::map<std::string, std::string> given; // an option's name and value, "" for a flag
    bool has(const std::string &option) const { return given.count(option) != 0; }
    std::optional<std::string> value(const std::string &option) const;
};

// The option that word names, by "--name" or "-l"; nullptr for none.
const Option *findOption(const std::vector<Option> &options, const std::string &word);

// Reads args (without the program's name) by options; throws UsageError
// with the one line to show for an option not known, a flag given a value
// or an option without its value.
Invocation parseLine(const std::vector<Option> &options, const Words &args);

// Whether args name the option before any "--": --help and --version come
// first, whatever else the line holds, as in coreutils.
bool asksFor(const Words &args, const Option &option);

} // namespace tessivo
