/*
 * Works out what could stand at the end of a half-typed command line. The words before the last
 * are first replayed into an Invocation, and that state then decides which source answers: an
 * option's values, option names, subcommand names or a subcommand's operands. The answer is text
 * whose first line is "words" or "files"; "words" with nothing after it offers nothing.
 */
#include "completion.h"

#include "commands.h"

#include <algorithm>

namespace tessivo {

namespace {

bool startsWith(const std::string &text, const std::string &start) {
    return text.compare(0, start.size(), start) == 0;
}

// before is text already typed that the candidates lack, such as "--name=". With "--name=a" typed,
// the value "ab" matches and comes back as "--name=ab".
std::string offered(const Words &words, const std::string &typed, const std::string &before = {}) {
    std::string text = "words\n";
    for (const std::string &word : words)
        if (startsWith(before + word, typed))
            text += before + word + "\n";
    return text;
}

std::string valueCompletion(const Option &option, const std::string &typed,
                            const std::string &before = {}) {
    if (option.path)
        return "files\n";
    return offered(option.values ? option.values() : Words(), typed, before);
}

} // namespace

std::string completion(const std::vector<std::string> &words) {
    if (words.empty())
        return "words\n";
    const std::string &typed = words.back();

    // The words before the last one as the parser reads them, an option's
    // value skipped; what is not known yet counts as an operand.
    Invocation before;
    const Option *pending = nullptr;
    bool operandsOnly = false;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string &word = words[i];
        // Tested first, so the word after an option that wants a value is that value even if it is
        // "--" or starts with a dash.
        if (pending) {
            before.given[pending->name] = word;
            pending = nullptr;
        } else if (operandsOnly || word.empty() || word[0] != '-' || word == "-") {
            before.words.push_back(word);
        } else if (word == "--") {
            operandsOnly = true;
        } else if (const Option *option = findOption(word.substr(0, word.find('=')))) {
            if (word.find('=') != std::string::npos)
                before.given[option->name] = word.substr(word.find('=') + 1);
            else if (option->value)
                pending = option;
            else
                before.given[option->name] = "";
        }
    }
    if (pending)
        return valueCompletion(*pending, typed);

    // While this is null, only the global options are offered.
    const Command *command = before.words.empty() ? nullptr : findCommand(before.words[0]);
    if (!operandsOnly && startsWith(typed, "-")) {
        const std::size_t equals = typed.find('=');
        if (equals != std::string::npos) {
            const Option *option = findOption(typed.substr(0, equals));
            if (!option || !option->value)
                return "words\n";
            // after "--name=": the shell replaces the whole word
            return valueCompletion(*option, typed, typed.substr(0, equals + 1));
        }
        Words names;
        for (const Option &option : options())
            if (command ? takes(*command, option) : option.global)
                names.push_back(option.name);
        return offered(names, typed);
    }
    if (before.words.empty()) {
        Words names;
        for (const Command &known : commands())
            names.push_back(known.name);
        return offered(names, typed);
    }
    // words[0] is the subcommand itself, so size() - 1 operands are already given: with most at 1,
    // size 1 still offers an operand and size 2 does not.
    if (!command || !command->operandWords || before.words.size() > command->most)
        return "words\n";
    return offered(command->operandWords(before), typed);
}

} // namespace tessivo
