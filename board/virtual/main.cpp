// tessivo_board's command line: the options, then the board.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board.h"
#include "supervisor.h"

namespace {

// The HZ there are images for, as "100, 250 or 300"; `mark` follows the
// default.
std::string hz_choices(const std::string &mark = {}) {
    std::string out;
    for (const module_image *const *m = module_images; *m; m++) {
        if (m != module_images)
            out += m[1] ? ", " : " or ";
        out += std::to_string((*m)->hz);
        if ((*m)->hz == Options().hz)
            out += mark;
    }
    return out;
}

std::string usage() {
    return "usage: tessivo_board [--mount PATH] [--hz HZ] [--trace]\n"
           "Serves /dev/tessivo from user space with the tessivo driver's own code\n"
           "behind it, and shows the LED: in a window on a display, else as colour\n"
           "lines here. Needs root for the mount (start it with sudo); runs as the\n"
           "invoking user otherwise.\n"
           "  --mount PATH  serve PATH instead (for tests and development)\n"
           "  --hz HZ       the kernel's tick rate: " +
           hz_choices(" (the default, as on\n"
                      "                Debian's Raspberry Pi kernel)") +
           "\n"
           "  --trace       timestamped events on standard output: writes, periods,\n"
           "                colours and the view's paints\n";
}

// 0 to go on, else the exit status
int parse_options(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--mount" && i + 1 < argc) {
            o->path = argv[++i];
        } else if (a == "--hz" && i + 1 < argc) {
            const std::string v = argv[++i];
            char *end = nullptr;
            const long hz = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || hz < 1 || hz > 100000 || !Board::image_for(int(hz))) {
                std::fprintf(stderr, "tessivo_board: --hz takes %s, not \"%s\"\n",
                             hz_choices().c_str(), v.c_str());
                return 2;
            }
            o->hz = int(hz);
        } else if (a == "--trace") {
            o->trace = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(usage().c_str(), stdout);
            return -1;
        } else {
            std::fprintf(stderr, "tessivo_board: unknown argument \"%s\"\n%s", a.c_str(),
                         usage().c_str());
            return 2;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (int rc = parse_options(argc, argv, &o))
        return rc < 0 ? 0 : rc;
    return tessivo_board_run(o, argv[0]);
}
