// The 27 colours the LED can show: three levels (0, 1, 2) of red, green and
// blue, each code with a plain English name.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tessivo {

struct Colour {
    const char *code; // "000" ... "222": red, green, blue
    const char *name;
};

// In the picker's palette order, nine to a row.
extern const std::array<Colour, 27> kColours;

// The colour with that code or name; nullptr if none has. A name is
// compared as colourKey has it, so "Light Blue", "light_blue", "lightblue"
// and "gray" name colours too.
const Colour *findColour(std::string_view codeOrName);

// A name as findColour compares it: in lower case, without the spaces,
// underscores and hyphens between its words, and "gray" spelt "grey".
std::string colourKey(std::string_view name);

} // namespace tessivo
