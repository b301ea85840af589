// tessivo_board's command line: its options, read by the parser the
// tessivo command reads its own with, then the board.
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "columns.h"
#include "error.h"
#include "escape.h"
#include "options.h"
#include "supervisor.h"

namespace {

using tessivo::Option;

// The tick rates a kernel can be configured with (CONFIG_HZ).
constexpr int kHzChoices[] = {TESSIVO_BOARD_HZ_CHOICES};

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

const std::vector<Option> &options() {
    static const std::vector<Option> kOptions = {
        Option("--mount").value("PATH").path().help(
            "serve PATH instead (for tests and development)"),
        Option("--hz").value("HZ").help(
            "the kernel's tick rate: " +
            hz_choices(" (the default, as on Debian's Raspberry Pi kernel)")),
        Option("--trace").help("timestamped events on standard output: writes, periods, "
                               "colours and the view's paints"),
        Option("--help").letter('h').help("print this help"),
        Option("--version").letter('V').help("print the version"),
    };
    return kOptions;
}

std::string usage() {
    std::string text = "usage: tessivo_board";
    std::vector<const Option *> rows;
    for (const Option &option : options()) {
        rows.push_back(&option);
        if (option.shortLetter == 0)
            text += " " + tessivo::optionUsage(option);
    }
    return text + "\n       tessivo_board --help | --version\n" +
           tessivo::wrapped("Serves /dev/tessivo from user space with the tessivo driver's own "
                            "code behind it, and shows the LED: in a window on a display, else "
                            "as colour lines here. Needs root for the mount (start it with "
                            "sudo); runs as the invoking user otherwise.") +
           tessivo::optionEntries(rows);
}

int hz_option(const std::string &value) {
    for (int hz : kHzChoices)
        if (value == std::to_string(hz))
            return hz;
    throw tessivo::UsageError("--hz takes " + hz_choices() + ", not " + tessivo::quoted(value));
}

// The options, or the exit status when the line asks for no board.
int parse_options(const std::vector<std::string> &args, Options *o) {
    if (tessivo::asksFor(args, *tessivo::findOption(options(), "--help"))) {
        std::fputs(usage().c_str(), stdout);
        return tessivo::kOk;
    }
    if (tessivo::asksFor(args, *tessivo::findOption(options(), "--version"))) {
        std::fputs("tessivo_board " TESSIVO_VERSION "\n", stdout);
        return tessivo::kOk;
    }
    const tessivo::Invocation line = tessivo::parseLine(options(), args);
    if (!line.words.empty())
        throw tessivo::UsageError("tessivo_board takes no operands, not " +
                                  tessivo::quoted(line.words[0]));
    o->path = line.value("--mount").value_or(o->path);
    if (const auto hz = line.value("--hz"))
        o->hz = hz_option(*hz);
    o->trace = line.has("--trace");
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    try {
        const int status = parse_options(std::vector<std::string>(argv + 1, argv + argc), &o);
        if (status >= 0)
            return status;
    } catch (const tessivo::Error &error) {
        return tessivo::reportFailure(stderr, "tessivo_board", error);
    }
    return tessivo_board_run(o, argv[0]);
}
