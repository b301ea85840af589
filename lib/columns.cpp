#include "columns.h"

#include <algorithm>

namespace tessivo {

namespace {

constexpr std::size_t kWidth = 79;
constexpr std::size_t kTextColumn = 19;

} // namespace

std::string wrapped(const std::string &text, const std::string &first, std::size_t indent) {
    std::string out = first, line;
    std::size_t column = first.size() - (first.rfind('\n') + 1);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        if (!line.empty() && column + line.size() + 1 + word.size() > kWidth) {
            out += line + "\n" + std::string(indent, ' ');
            column = indent;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

std::string entry(const std::string &name, const std::string &text) {
    std::string first = "  " + name;
    if (first.size() + 2 > kTextColumn)
        first += "\n" + std::string(kTextColumn, ' ');
    else
        first.resize(kTextColumn, ' ');
    return wrapped(text, first, kTextColumn);
}

std::string optionName(const Option &option) {
    return (option.shortLetter ? std::string("-") + option.shortLetter + ", " : std::string()) +
           option.name + (option.valueName.empty() ? "" : " " + option.valueName);
}

std::string optionUsage(const Option &option) {
    return std::string("[") + option.name +
           (option.valueName.empty() ? "" : " " + option.valueName) + "]";
}

std::string optionEntries(const std::vector<const Option *> &options) {
    std::string text;
    for (const Option *option : options)
        text += entry(optionName(*option), option->helpText);
    return text;
}

std::string listed(const Words &words, const std::string &between, const std::string &last) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? last : between) + words[i];
    return text;
}

} // namespace tessivo
