// The manual as the build wrote it, the help and the completion: each
// command and option in all three with the same text.
#include "command_support.h"

#include "columns.h"
#include "commands.h"
#include "completion.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

namespace tessivo::test {
namespace {

// Text with its runs of blanks and line feeds as one space each.
std::string joined(const std::string &text) {
    std::string out;
    for (const char c : text)
        if (c != ' ' && c != '\n')
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string lower(std::string text) {
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A manual's section as a reader sees it: the tag of each entry (the line
// after .TP) and its text, the fonts and escapes taken out.
std::vector<std::pair<std::string, std::string>> entries(const std::string &page,
                                                         const std::string &section) {
    std::vector<std::pair<std::string, std::string>> found;
    std::istringstream in(page);
    bool inside = false, entry = false, tag = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH " + section;
            continue;
        }
        if (!inside)
            continue;
        if (line == ".TP") {
            found.emplace_back();
            entry = tag = true;
            continue;
        }
        // a paragraph ends the entries before it
        if (line == ".PP")
            entry = false;
        if (!entry || line.rfind(".", 0) == 0)
            continue;
        for (const char *font : {"\\fB", "\\fI", "\\fR"})
            line = replaced(line, font, "");
        line = replaced(replaced(line, "\\-", "-"), "\\e", "\\");
        (tag ? found.back().first : found.back().second) += line + "\n";
        tag = false;
    }
    for (auto &[name, text] : found) {
        name = joined(name);
        text = joined(text);
    }
    return found;
}

TEST(Manual, CommandsAndOptionsAsTheHelpHasThem) {
    const std::string page = read_file(TESSIVO_MANUAL);
    ASSERT_FALSE(page.empty()) << TESSIVO_MANUAL;
    const std::string help = joined(runWith({"help"}).out);

    const auto commandEntries = entries(page, "COMMANDS");
    ASSERT_EQ(commandEntries.size(), commands().size());
    for (std::size_t i = 0; i < commands().size(); ++i) {
        const Command &command = commands()[i];
        SCOPED_TRACE(command.name);
        const std::string own = runWith({"help", command.name}).out;
        // the usage as help COMMAND shows it, the placeholders in lower case
        const std::string usage = joined(own.substr(0, own.find("\n")));
        EXPECT_EQ("Usage: tessivo " + commandEntries[i].first, lower(usage).replace(0, 1, "U"));
        EXPECT_EQ(commandEntries[i].second, joined(command.helpText));
        EXPECT_NE(joined(own).find(joined(command.helpText)), std::string::npos) << own;
        EXPECT_NE(help.find(joined(command.summary())), std::string::npos);
    }

    const auto optionEntries = entries(page, "OPTIONS");
    ASSERT_EQ(optionEntries.size(), options().size());
    for (std::size_t i = 0; i < options().size(); ++i) {
        const Option &option = options()[i];
        SCOPED_TRACE(option.name);
        const std::string text = joined(option.helpText);
        // the value's placeholder in lower case, as a manual sets it in italics
        Option shown = option;
        shown.valueName = lower(option.valueName);
        EXPECT_EQ(optionEntries[i].first, optionName(shown));
        EXPECT_EQ(optionEntries[i].second.substr(optionEntries[i].second.size() - text.size() - 1),
                  text + ".");
        // the global ones in the list of commands, every one in a command's help
        std::string shownIn = "help";
        for (const Command &command : commands())
            if (!option.isGlobal && takes(command, option))
                shownIn = command.name;
        EXPECT_NE(joined(runWith({"help", shownIn}).out).find(text), std::string::npos);
    }
}

TEST(Completion, OffersWhatTheHelpLists) {
    std::string commandLines = "words\n";
    for (const Command &command : commands())
        commandLines += std::string(command.name) + "\t" + command.summary() + "\n";
    EXPECT_EQ(completion({""}), commandLines);
    std::string optionLines = "words\n";
    for (const Option &option : options())
        if (option.isGlobal)
            optionLines += std::string(option.name) + "\t" + option.helpText + "\n";
    EXPECT_EQ(completion({"--"}), optionLines);
}

} // namespace
} // namespace tessivo::test
