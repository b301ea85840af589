// tessivo_board's command line: the options, then the board.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "supervisor.h"

namespace {

// The tick rates a kernel can be configured with (CONFIG_HZ).
constexpr int kHzChoices[] = {TESSIVO_BOARD_HZ_CHOICES};

// Takes a long so that the value is checked before parse_options narrows it to int.
bool hz_offered(long hz) {
    for (int c : kHzChoices)
        if (c == hz)
            return true;
    return false;
}

// The choices as "100, 250 or 300"; `mark` follows the default.
std::string hz_choices(const std::string &mark = {}) {
    std::string out;
    const size_t n = std::size(kHzChoices);
    // The separator goes before each entry but the first, and the last one gets " or ": three
    // entries give "a, b or c", two give "a or b".
    for (size_t i = 0; i < n; i++) {
        if (i)
            out += i + 1 < n ? ", " : " or ";
        out += std::to_string(kHzChoices[i]);
        // The default is read from a fresh Options, so the help text follows it if it changes and
        // ignores any --hz already parsed.
        if (kHzChoices[i] == Options().hz)
            out += mark;
    }
    return out;
}

std::string usage() {
    return "usage: tessivo_board [--mount PATH] [--hz HZ] [--trace]\n"
           "       tessivo_board --help | --version\n"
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
           "                colours and the view's paints\n"
           "  -h, --help    print this help\n"
           "  --version     print the version\n";
}

// 0 to go on, else the exit status
int parse_options(int argc, char **argv, Options *o) {
    // Arguments are handled left to right: a repeated option overrides the earlier one, and help,
    // version or an error ends parsing at once, leaving the rest unread.
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // When --mount or --hz comes last with no value, its test fails and it ends up in the
        // unknown argument branch, with status 2.
        if (a == "--mount" && i + 1 < argc) {
            o->path = argv[++i];
        } else if (a == "--hz" && i + 1 < argc) {
            const std::string v = argv[++i];
            char *end = nullptr;
            const long hz = std::strtol(v.c_str(), &end, 10);
            // An empty value needs its own test, because strtol then leaves end at the terminator
            // just as after a full parse. The *end test rejects trailing text such as "250x".
            if (v.empty() || *end || !hz_offered(hz)) {
                std::fprintf(stderr, "tessivo_board: --hz takes %s, not \"%s\"\n",
                             hz_choices().c_str(), v.c_str());
                return 2;
            }
            o->hz = int(hz);
        } else if (a == "--trace") {
            o->trace = true;
        } else if (a == "-h" || a == "--help") {
            // Requested help goes to standard output and ends in success; the same text after a
            // bad argument goes to standard error. The -1 tells main to stop, which 0 could not.
            std::fputs(usage().c_str(), stdout);
            return -1;
        } else if (a == "--version") {
            std::fputs("tessivo_board " TESSIVO_VERSION "\n", stdout);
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
    // Maps -1 to exit status 0 and passes 2 through; the board runs only when parsing returned 0.
    if (int rc = parse_options(argc, argv, &o))
        return rc < 0 ? 0 : rc;
    return tessivo_board_run(o, argv[0]);
}
