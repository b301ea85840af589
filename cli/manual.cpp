// Writes the command's manual: the page's text (tessivo.1.in, configured)
// with its COMMANDS and OPTIONS sections read from the grammar's rows, as
// the help is, so that the two cannot drift apart. Run by the build.
//   tessivo_manual IN OUT
#include "help.h"

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char *argv[]) {
    if (argc != 3) {
        std::cerr << "usage: tessivo_manual IN OUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::ofstream out(argv[2], std::ios::trunc);
    // where the page says so, a section's entries
    const struct {
        const char *marker;
        std::string (*entries)();
    } kSections[] = {
        {".\\\" the commands' entries", tessivo::manualCommands},
        {".\\\" the options' entries", tessivo::manualOptions},
    };
    for (std::string line; std::getline(in, line);) {
        bool replaced = false;
        for (const auto &section : kSections)
            if (line == section.marker) {
                out << section.entries();
                replaced = true;
            }
        if (!replaced)
            out << line << '\n';
    }
    out.flush();
    if (!in.eof() || !out) {
        std::cerr << "tessivo_manual: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
