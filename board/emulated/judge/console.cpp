#include "console.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "figure.h"

namespace board {

namespace {

// What the kernel prints when it finds itself at fault.  Most checkers'
// reports begin with "BUG:" (KASAN, KFENCE, sleeping in atomic context, soft
// lockups) or "WARNING:" (WARN, lockdep, debug objects).
struct ReportText {
    const char *text;
    bool checkers_only; // a plain kernel prints it for no fault of ours
};

// The first that a line holds names it.
constexpr ReportText kReports[] = {
    {"ODEBUG: ", true}, // before "BUG: ", which it holds
    {"Internal error: Oops", false},
    {"Unable to handle kernel", false},
    {"kernel BUG at", false},
    {"BUG: ", false},
    {"list_add corruption", false},
    {"list_del corruption", false},
    {"WARNING: ", true},
    {"UBSAN: ", true},
    {"INFO: task ", true}, // hung task
    {"detected stall", true},
    {"Disabling lock debugging", true},
    {"Kernel memory leak detector disabled", true},
    {"unreferenced object 0x", true}, // kmemleak's list
};

// The kernel's part of a console line: up to the guest's report, which
// may quote anything.
std::string kernel_part(const std::string &line) {
    std::size_t cut = line.size();
    for (const char *guest : {"@check ", "@figure ", "@fatal ", "@done"})
        cut = std::min(cut, line.find(guest));
    return line.substr(0, cut);
}

void find_reports(const std::string &line, GuestReport *r) {
    const std::string text = kernel_part(line);
    for (const ReportText &k : kReports)
        if (text.find(k.text) != std::string::npos) {
            (k.checkers_only ? r->checker_reports : r->faults).push_back(text);
            return;
        }
}

} // namespace

GuestReport parse_console(std::istream &in) {
    GuestReport r;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find("Kernel panic") != std::string::npos)
            r.kernel_panic = true;
        find_reports(line, &r);
        auto at = line.find('@');
        if (at == std::string::npos)
            continue;
        const std::string s = line.substr(at);
        if (s.rfind("@check ", 0) == 0) {
            std::string rest = s.substr(7);
            bool ok;
            if (rest.rfind("ok ", 0) == 0) {
                ok = true;
                rest = rest.substr(3);
            } else if (rest.rfind("FAIL ", 0) == 0) {
                ok = false;
                rest = rest.substr(5);
            } else {
                continue;
            }
            auto colon = rest.find(": ");
            r.checks.push_back({rest.substr(0, colon),
                                ok,
                                colon == std::string::npos ? "" : rest.substr(colon + 2),
                                {}});
        } else if (s.rfind("@figure ", 0) == 0) {
            std::istringstream words(s.substr(8));
            std::string name, kv;
            words >> name;
            auto c = std::find_if(r.checks.rbegin(), r.checks.rend(),
                                  [&](const Check &k) { return k.name == name; });
            while (c != r.checks.rend() && words >> kv) {
                const auto eq = kv.find('=');
                if (eq != std::string::npos && eq > 0)
                    c->figures[kv.substr(0, eq)] = kv.substr(eq + 1);
            }
        } else if (s.rfind("@done", 0) == 0) {
            r.done = true;
            r.done_line = s.substr(1);
        } else if (s.rfind("@fatal", 0) == 0) {
            r.fatal.push_back(s.substr(7));
        }
    }
    return r;
}

Check kernel_reports(const GuestReport &guest, bool checkers) {
    std::vector<std::string> found = guest.faults;
    if (checkers)
        found.insert(found.end(), guest.checker_reports.begin(), guest.checker_reports.end());
    std::string d = checkers ? "the kernel and its checkers reported " : "the kernel reported ";
    if (found.empty())
        return {"kernel.reports", true, d + "nothing", {}};
    d += std::to_string(found.size()) + " lines:";
    for (std::size_t i = 0; i < found.size() && i < 4; ++i)
        d += (i ? " | " : " ") + found[i];
    return {"kernel.reports", false, d, {}};
}

std::string checker_figure(const std::vector<Check> &checks, int seconds, unsigned seed,
                           bool held) {
    long long ops = 0;
    tessivo_figure::Extra extra{{"seed", std::to_string(seed)}};
    for (const char *walk : {"load", "unload", "write", "trigger"}) {
        const std::string steps = figure_of(checks, std::string(walk) + "_steps", "0");
        ops += std::atoll(steps.c_str());
        extra.emplace_back(std::string(walk) + "_steps", steps);
    }
    extra.emplace_back("race_cycles", figure_of(checks, "cycles", "unknown"));
    extra.emplace_back("soak_writes", figure_of(checks, "writes", "unknown"));
    extra.emplace_back("kmemleak_objects", figure_of(checks, "objects", "unknown"));
    return tessivo_figure::line("checker", ops, held, seconds, extra);
}

} // namespace board
