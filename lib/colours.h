// The 27 colours the LED can show: three levels (0, 1, 2) of red, green and
// blue, each code with a plain English name.
#pragma once

#include <array>
#include <string_view>

namespace tessivo {

struct Colour {
    const char *code; // "000" ... "222": red, green, blue
    const char *name;
};

// In the picker's palette order, nine to a row.
extern const std::array<Colour, 27> kColours;

// The colour with that code or name (any letter case); nullptr if none has.
const Colour *findColour(std::string_view codeOrName);

} // namespace tessivo
