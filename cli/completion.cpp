#include "completion.h"

#include "commands.h"

namespace tessivo {

namespace {

bool startsWith(const std::string &text, const std::string &start) {
    return text.compare(0, start.size(), start) == 0;
}

std::string offered(const Candidates &candidates, const std::string &typed,
                    const std::string &before = {}) {
    std::string text = "words\n";
    for (const Candidate &candidate : candidates)
        if (startsWith(before + candidate.word, typed))
            text += before + candidate.word +
                    (candidate.description.empty() ? "" : "\t" + candidate.description) + "\n";
    return text;
}

std::string valueCompletion(const Option &option, const std::string &typed,
                            const std::string &before = {}) {
    if (option.isPath)
        return "files\n";
    return offered(option.choices ? option.choices() : Candidates(), typed, before);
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
            else if (!option->valueName.empty())
                pending = option;
            else
                before.given[option->name] = "";
        }
    }
    if (pending)
        return valueCompletion(*pending, typed);

    const Command *command = before.words.empty() ? nullptr : findCommand(before.words[0]);
    if (!operandsOnly && startsWith(typed, "-")) {
        const std::size_t equals = typed.find('=');
        if (equals != std::string::npos) {
            const Option *option = findOption(typed.substr(0, equals));
            if (!option || option->valueName.empty())
                return "words\n";
            // after "--name=": the shell replaces the whole word
            return valueCompletion(*option, typed, typed.substr(0, equals + 1));
        }
        Candidates names;
        for (const Option &option : options())
            if (command ? takes(*command, option) : option.isGlobal)
                names.push_back({option.name, option.helpText});
        return offered(names, typed);
    }
    if (before.words.empty()) {
        Candidates names;
        for (const Command &known : commands())
            names.push_back({known.name, known.summary()});
        return offered(names, typed);
    }
    if (!command || !command->operandWords || before.words.size() > command->mostOperands)
        return "words\n";
    return offered(command->operandWords(before), typed);
}

} // namespace tessivo
