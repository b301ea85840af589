#include "terminal.h"

#include <string_view>

namespace tessivo {

bool showsColours(bool terminal, const char *term, const char *noColor) {
    return terminal && term && *term && std::string_view(term) != "dumb" && !(noColor && *noColor);
}

// The cube's levels 0, 2 and 5 come nearest to 0x00, 0x80 and 0xFF.
std::string swatch(const Colour &colour) {
    int index = 16;
    for (int channel = 0; channel < 3; ++channel) {
        static const int kCube[] = {0, 2, 5};
        index += kCube[colour.code[channel] - '0'] * (channel == 0 ? 36 : channel == 1 ? 6 : 1);
    }
    return "\033[48;5;" + std::to_string(index) + "m    \033[0m ";
}

} // namespace tessivo
