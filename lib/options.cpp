#include "options.h"

#include "error.h"
#include "escape.h"
#include "spelling.h"

#include <algorithm>

namespace tessivo {

namespace {

bool names(const Option &option, const std::string &word) {
    return word == option.name || (option.shortLetter && word.size() == 2 && word[0] == '-' &&
                                   word[1] == option.shortLetter);
}

// The value of an option given as "--name VALUE" or "--name=VALUE", or a
// flag, if args[i] is an option; i then points at its last word.
const Option *takeOption(const std::vector<Option> &options, const Words &args, std::size_t &i,
                         std::string &value) {
    const std::string &arg = args[i];
    const std::size_t equals = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
    const Option *option = findOption(options, arg.substr(0, equals));
    if (!option)
        return nullptr;
    if (option->valueName.empty()) {
        if (equals != std::string::npos)
            throw UsageError(std::string(option->name) + " takes no value");
        value.clear();
    } else if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
    } else if (i + 1 == args.size()) {
        throw UsageError(std::string(option->name) + " needs a value");
    } else {
        value = args[++i];
    }
    if (option->isPath && value.empty())
        throw UsageError(std::string(option->name) + " needs a path");
    return option;
}

} // namespace

std::optional<std::string> Invocation::value(const std::string &option) const {
    const auto found = given.find(option);
    if (found == given.end())
        return std::nullopt;
    return found->second;
}

const Option *findOption(const std::vector<Option> &options, const std::string &word) {
    for (const Option &option : options)
        if (names(option, word))
            return &option;
    return nullptr;
}

Invocation parseLine(const std::vector<Option> &options, const Words &args) {
    Invocation invocation;
    bool operandsOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        std::string value;
        if (operandsOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            invocation.words.push_back(arg);
        } else if (arg == "--") {
            operandsOnly = true;
        } else if (const Option *option = takeOption(options, args, i, value)) {
            invocation.given[option->name] = value;
        } else {
            throw UsageError("unknown option " + quoted(arg) +
                             didYouMean(arg.substr(0, arg.find('=')), namesOf(options)));
        }
    }
    return invocation;
}

bool asksFor(const Words &args, const Option &option) {
    const auto end = std::find(args.begin(), args.end(), "--");
    return std::any_of(args.begin(), end,
                       [&](const std::string &arg) { return names(option, arg); });
}

} // namespace tessivo
