#include "command.h"

#include "columns.h"
#include "commands.h"
#include "completion.h"
#include "error.h"
#include "escape.h"
#include "help.h"
#include "spelling.h"

#include <cerrno>
#include <cstring>
#include <optional>

namespace tessivo {

namespace {

// Serves both dispatch and runHelp, so a mistyped command gets the same message and suggestion
// from either.
const Command &commandOperand(const std::string &word) {
    if (const Command *command = findCommand(word))
        return *command;
    const std::string near = didYouMean(word, namesOf(commands()));
    throw UsageError("unknown command " + quoted(word) +
                     (near.empty() ? "; tessivo --help lists the commands" : near));
}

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

// The command's own options, and the global ones, or a usage error for the
// first other; a command not known takes the global ones.
void checkOptions(const Invocation &invocation, const Command *command) {
    for (const Option &option : options())
        if (!option.isGlobal && invocation.has(option.name) &&
            !(command && takes(*command, option)))
            throw UsageError(escaped(invocation.words[0]) + " takes no " + option.name);
}

int show(const std::string &text, CommandEnvironment &environment) {
    std::fputs(text.c_str(), environment.out);
    return kOk;
}

int dispatch(const Invocation &invocation, CommandEnvironment &environment) {
    if (invocation.words.empty())
        throw UsageError("no command; tessivo --help lists the commands");
    checkOptions(invocation, findCommand(invocation.words[0]));
    const Command &command = commandOperand(invocation.words[0]);
    expectOperands(invocation, command.mostOperands);
    if (command.run)
        return command.run(invocation, environment);
    // help, as --help shows it
    return show(invocation.words.size() > 1 ? commandHelp(commandOperand(invocation.words[1]))
                                            : globalHelp(),
                environment);
}

// --help and --version come first, whatever else the line holds, as in
// coreutils; the command named with --help is the one whose help it shows.
std::optional<int> helpOrVersion(const std::vector<std::string> &args,
                                 CommandEnvironment &environment) {
    if (asksFor(args, *findOption("--help"))) {
        // help with a command: that command's help, as help itself shows it
        const Command *command = nullptr;
        try {
            Invocation invocation = parseLine(options(), args);
            if (invocation.words.size() > 1 && invocation.words[0] == "help")
                invocation.words.erase(invocation.words.begin());
            if (!invocation.words.empty())
                command = findCommand(invocation.words[0]);
        } catch (const UsageError &) {
        }
        return show(command ? commandHelp(*command) : globalHelp(), environment);
    }
    if (asksFor(args, *findOption("--version")))
        return show("tessivo " TESSIVO_VERSION "\n", environment);
    return std::nullopt;
}

int run(const std::vector<std::string> &args, CommandEnvironment &environment) {
    if (!args.empty() && args[0] == kCompleteCommand)
        return show(completion(Words(args.begin() + 1, args.end())), environment);
    try {
        if (const std::optional<int> status = helpOrVersion(args, environment))
            return *status;
        return dispatch(parseLine(options(), args), environment);
    } catch (const std::runtime_error &error) {
        return reportFailure(environment.err, "tessivo", error);
    }
}

} // namespace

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
