#include "escape.h"

#include <algorithm>
#include <iterator>

namespace tessivo {

namespace {

std::string escapedBut(std::string_view text, char kept) {
    // by name, as in a C string
    static const char kNamed[][2] = {
        {'\\', '\\'}, {'"', '"'}, {'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}};
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                        [c](const char(&escape)[2]) { return escape[0] == c; });
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == kept)
            shown += c;
        else if (named != std::end(kNamed))
            shown += {'\\', (*named)[1]};
        else if (byte >= 0x20 && byte < 0x7f)
            shown += c;
        else
            shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
    }
    return shown;
}

} // namespace

std::string escaped(std::string_view text) {
    return escapedBut(text, '\0');
}

std::string quoted(std::string_view text) {
    return '"' + escaped(text) + '"';
}

std::string escapedLine(std::string_view line) {
    return escapedBut(line, '"');
}

} // namespace tessivo
