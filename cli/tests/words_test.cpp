// The names the command suggests for a slip, and its help, each command's
// on its own, as a terminal shows it.
#include "command_support.h"

#include "colours.h"
#include "commands.h"
#include "spelling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace tessivo::test {
namespace {

// A swap of neighbours costs one edit, so "purpel" to "purple" is 1 where single-letter edits
// alone would make it 2. "ca" to "abc" stays 3, because swapping to "ac" and then putting b
// between the swapped letters is not allowed.
TEST(Spelling, EditDistanceCountsASwapOnce) {
    const struct {
        const char *a, *b;
        int distance;
    } rows[] = {
        {"", "", 0},         {"red", "", 3},
        {"", "red", 3},      {"purpel", "purple", 1},
        {"sett", "set", 1},  {"kitten", "sitting", 3},
        {"ab", "ba", 1},     {"ca", "abc", 3}, // a swapped pair is not edited again
        {"teal", "teal", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.a) + " / " + row.b);
        EXPECT_EQ(editDistance(row.a, row.b), row.distance);
        // The distance must not depend on which word was typed, so each row is measured in both
        // directions.
        EXPECT_EQ(editDistance(row.b, row.a), row.distance);
    }
}

TEST(Spelling, SuggestsOnlyTheNearestAndOnlyWhenNear) {
    const Words tables = {"27", "8", "high", "mid", "low", "peak-wave", "red-blue"};
    Words colours;
    // Taken from the real table, so a colour added there can change the ties and near misses
    // expected below. "gren" is one edit from grey (n to y) and one from green (an e put in).
    for (const Colour &colour : kColours)
        colours.push_back(colour.name);
    const struct {
        const char *word;
        const Words *names;
        Words nearest;
    } rows[] = {
        {"purpel", &colours, {"purple"}},
        {"gren", &colours, {"grey", "green"}}, // a tie names both, in the table's order
        {"puce", &colours, {}},
        {"re", &colours, {"red"}},
        {"9", &tables, {}}, // one letter is too little to go by
        {"peakwave", &tables, {"peak-wave"}},
        {"hgih", &tables, {"high"}},
        {"rainbow", &tables, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(nearestNames(row.word, *row.names), row.nearest);
    }
    // As typed this is three edits away: the capital L, the space and the swapped "eu". With
    // colourKey passed it must still find the name.
    EXPECT_EQ(nearestNames("Light Bleu", colours, colourKey), Words{"light-blue"});
    // The text starts with its own separator and is empty when nothing is near, so it can be put
    // after a message without a check.
    EXPECT_EQ(didYouMean("gren", colours), "; did you mean grey or green?");
    EXPECT_EQ(didYouMean("puce", colours), "");
}

// A line feed at the end of the text adds no empty last line, while blank lines in between are
// kept.
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The limit leaves the last of 80 columns free. Size counts bytes, so a character outside ASCII
// counts more than once.
void expectFitsATerminal(const std::string &text) {
    for (const std::string &line : linesOf(text))
        EXPECT_LE(line.size(), 79u) << line;
}

TEST(Help, EachCommandHasItsOwnBothWays) {
    const Outcome all = runWith({"help"});
    ASSERT_EQ(all.status, 0);
    expectFitsATerminal(all.out);
    EXPECT_EQ(all.out.find('@'), std::string::npos) << all.out;
    for (const Command &command : commands()) {
        const std::string name = command.name;
        SCOPED_TRACE(name);
        EXPECT_NE(all.out.find("\n  " + name), std::string::npos) << "not listed";
        const Outcome own = runWith({"help", name});
        EXPECT_EQ(own.status, 0);
        EXPECT_EQ(own.err, "");
        EXPECT_EQ(own.out.rfind("Usage: tessivo " + name, 0), 0u) << own.out;
        expectFitsATerminal(own.out);
        // the options it takes are in its help, the global ones too, and no other
        Words want, listed;
        for (const Option &option : options())
            if (takes(command, option))
                want.push_back(option.name);
        const std::vector<std::string> lines = linesOf(own.out);
        // Starting at the heading keeps usage and prose above it out of the list. If the heading
        // is missing the loop does not run, and listed stays empty.
        for (auto line = std::find(lines.begin(), lines.end(), "Options:"); line != lines.end();
             ++line)
            if (line->rfind("  -", 0) == 0) {
                // For "  -h, --help  text" at is 6 and the next space is at 12, which gives
                // "--help". A name that ends its line is taken whole. Each such line must hold a
                // long name.
                const std::size_t at = line->find("--");
                listed.push_back(line->substr(at, line->find(' ', at) - at));
            }
        // The help may order its options differently from the table. Sorting hides the order but
        // not a repeat, so an option listed twice still fails.
        std::sort(want.begin(), want.end());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, want);
        EXPECT_EQ(runWith({name, "--help"}).out, own.out);
        EXPECT_EQ(runWith({"-h", name}).out, own.out);
        // every fact the texts name is filled in
        EXPECT_EQ(own.out.find('@'), std::string::npos) << own.out;
    }
}

} // namespace
} // namespace tessivo::test
