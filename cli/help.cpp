#include "help.h"

#include "columns.h"

#include <cctype>

namespace tessivo {

namespace {

std::vector<const Option *> optionsOf(const Command *command) {
    std::vector<const Option *> taken;
    for (const Option &option : options())
        if (command ? !option.isGlobal && takes(*command, option) : false)
            taken.push_back(&option);
    for (const Option &option : options())
        if (option.isGlobal)
            taken.push_back(&option);
    return taken;
}

std::string synopsis(const Command &command) {
    std::string text = command.name;
    if (*command.operandUsage)
        text += std::string(" ") + command.operandUsage;
    for (const std::string &name : command.options)
        text += " " + optionUsage(*findOption(name));
    return text;
}

// Text for roff: a hyphen as the minus roff keeps, a backslash as one, and
// nothing a line could begin with that roff takes for a request.
std::string roff(const std::string &text) {
    std::string out = !text.empty() && (text[0] == '.' || text[0] == '\'') ? "\\&" : "";
    for (const char c : text) {
        if (c == '-')
            out += "\\-";
        else if (c == '\\')
            out += "\\e";
        else
            out += c;
    }
    return out;
}

// A usage as the manual sets it: a name in bold, a placeholder (capitals)
// in italics, in lower case.
std::string roffUsage(const std::string &usage) {
    std::string out;
    for (std::size_t at = 0; at < usage.size();) {
        const char c = usage[at];
        std::size_t end = at + 1;
        if (std::isupper(static_cast<unsigned char>(c))) {
            while (end < usage.size() && std::isupper(static_cast<unsigned char>(usage[end])))
                ++end;
            std::string word = usage.substr(at, end - at);
            for (char &letter : word)
                letter = char(std::tolower(static_cast<unsigned char>(letter)));
            out += "\\fI" + word + "\\fR";
        } else if (c == '-' || std::islower(static_cast<unsigned char>(c))) {
            while (end < usage.size() &&
                   (usage[end] == '-' || std::isalnum(static_cast<unsigned char>(usage[end]))))
                ++end;
            const std::string word = usage.substr(at, end - at);
            out += word[0] == '-' ? "\\fB" + roff(word) + "\\fR" : roff(word);
        } else {
            out += c;
        }
        at = end;
    }
    return out;
}

} // namespace

std::string globalHelp() {
    std::string text = "Usage: tessivo [--device PATH] COMMAND\n"
                       "Shows colours on the Tessivo LED through its device file.\n\n"
                       "Commands:\n";
    for (const Command &command : commands())
        text += entry(synopsis(command), command.summary());
    text += "\nOptions:\n" + optionEntries(optionsOf(nullptr));
    return text + "\n" +
           wrapped("tessivo help COMMAND, or COMMAND --help, shows what a command takes. Ctrl-C "
                   "or SIGTERM stops any command at once, even one waiting on the device; the "
                   "LED keeps its colour, and the command ends by that signal (a shell shows "
                   "status 130 or 143).") +
           "Exit status: 0 success, 1 a device, stat or output error, 2 a usage error.\n";
}

std::string commandHelp(const Command &command) {
    return wrapped(synopsis(command), "Usage: tessivo ", 15) + wrapped(command.helpText) +
           "\nOptions:\n" + optionEntries(optionsOf(&command));
}

std::string manualCommands() {
    std::string text;
    for (const Command &command : commands())
        text += ".TP\n\\fB" + std::string(command.name) + "\\fR" +
                (*command.operandUsage ? " " + roffUsage(command.operandUsage) : "") +
                [&] {
                    std::string options;
                    for (const std::string &name : command.options)
                        options += " " + roffUsage(optionUsage(*findOption(name)));
                    return options;
                }() +
                "\n" + roff(command.helpText) + "\n";
    return text;
}

std::string manualOptions() {
    std::string text;
    for (const Option &option : options()) {
        text += ".TP\n" + roffUsage(optionName(option)) + "\n";
        std::string users;
        for (const Command &command : commands())
            if (!option.isGlobal && takes(command, option))
                users += (users.empty() ? "" : ", ") + std::string(command.name);
        text +=
            (users.empty() ? "" : "for \\fB" + users + "\\fR: ") + roff(option.helpText) + ".\n";
    }
    return text;
}

} // namespace tessivo
