/*
 * Finds a colour in a fixed table by its three-digit code or by its name. findColour() tries the
 * codes exactly as given, then compares names with both sides passed through colourKey(), so
 * "2-0-0" finds nothing while "Dark_Green" does. The pointer returned is into the table and needs
 * no freeing.
 */
#include "colours.h"

#include <cctype>

namespace tessivo {

// clang-format off
const std::array<Colour, 27> kColours = {{
    {"100", "maroon"}, {"200", "red"}, {"211", "pink"},
    {"110", "olive"}, {"220", "yellow"}, {"221", "light-yellow"},
    {"000", "black"}, {"111", "grey"}, {"222", "white"},
    {"010", "dark-green"}, {"020", "green"}, {"121", "light-green"},
    {"011", "teal"}, {"022", "cyan"}, {"122", "light-cyan"},
    {"120", "lime"}, {"021", "spring-green"}, {"210", "orange"},
    {"001", "navy"}, {"002", "blue"}, {"112", "light-blue"},
    {"101", "purple"}, {"202", "magenta"}, {"212", "light-magenta"},
    {"012", "azure"}, {"102", "violet"}, {"201", "rose"},
}};
// clang-format on

std::string colourKey(std::string_view name) {
    std::string key;
    for (const char c : name)
        if (c != ' ' && c != '_' && c != '-')
            key += char(std::tolower(static_cast<unsigned char>(c)));
    // The vowel is the third letter of the match. Replacing it also ends that match, so searching
    // again from the same position moves on.
    for (std::size_t at = key.find("gray"); at != std::string::npos; at = key.find("gray", at))
        key[at + 2] = 'e';
    return key;
}

const Colour *findColour(std::string_view codeOrName) {
    for (const Colour &colour : kColours)
        if (codeOrName == colour.code)
            return &colour;
    const std::string key = colourKey(codeOrName);
    for (const Colour &colour : kColours)
        if (key == colourKey(colour.name))
            return &colour;
    return nullptr;
}

} // namespace tessivo
