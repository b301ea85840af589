// The command's help, each command's on its own, as a terminal shows it.
#include "command_support.h"

#include "commands.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tessivo::test {
namespace {

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void expectFitsATerminal(const std::string &text) {
    for (const std::string &line : linesOf(text))
        EXPECT_LE(line.size(), 79u) << line;
}

TEST(Help, EachCommandHasItsOwnBothWays) {
    const Outcome all = runWith({"help"});
    ASSERT_EQ(all.status, 0);
    expectFitsATerminal(all.out);
    for (const Command &command : commands()) {
        SCOPED_TRACE(command.name);
        EXPECT_NE(all.out.find("\n  " + command.name), std::string::npos) << "not listed";
        const Outcome own = runWith({"help", command.name});
        EXPECT_EQ(own.status, 0);
        EXPECT_EQ(own.err, "");
        EXPECT_EQ(own.out.rfind("Usage: tessivo " + command.name, 0), 0u) << own.out;
        expectFitsATerminal(own.out);
        // the options it takes are in its help, the global ones too, and no other
        Words want, listed;
        for (const Option &option : options())
            if (option.global || std::find(command.options.begin(), command.options.end(),
                                           option.name) != command.options.end())
                want.push_back(option.name);
        const std::vector<std::string> lines = linesOf(own.out);
        for (auto line = std::find(lines.begin(), lines.end(), "Options:"); line != lines.end();
             ++line)
            if (line->rfind("  -", 0) == 0) {
                const std::size_t at = line->find("--");
                listed.push_back(line->substr(at, line->find(' ', at) - at));
            }
        std::sort(want.begin(), want.end());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, want);
        EXPECT_EQ(runWith({command.name, "--help"}).out, own.out);
        EXPECT_EQ(runWith({"-h", command.name}).out, own.out);
    }
}

} // namespace
} // namespace tessivo::test
