// What the command shows a terminal beyond plain text: colour swatches.
#pragma once

#include "colours.h"

#include <string>

namespace tessivo {

// Whether `list` shows swatches: on a terminal that has colours (TERM set
// and not "dumb"), unless NO_COLOR is set and not empty (no-color.org).
bool showsColours(bool terminal, const char *term, const char *noColor);

// A swatch of the colour and a space, in the 256-colour terminal's cube.
std::string swatch(const Colour &colour);

} // namespace tessivo
