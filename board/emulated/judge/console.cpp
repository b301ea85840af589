/*
 * Turns the guest's console text into a GuestReport in one pass, line by line; a line without a
 * report in it changes nothing but the panic flag.
 */
#include "console.h"

#include <algorithm>
#include <sstream>

namespace board {

GuestReport parse_console(std::istream &in) {
    GuestReport r;
    std::string line;
    while (std::getline(in, line)) {
        // A serial console may end its lines in CR LF and getline strips only the LF; a CR left
        // here would end up in details and figures.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Tested before the search for '@', since a panic message need not hold one.
        if (line.find("Kernel panic") != std::string::npos)
            r.kernel_panic = true;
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
            // "@check ok a.b: 3 of 3" gives the name "a.b" and the detail "3 of 3"; with no ": "
            // the whole rest is the name and the detail is empty.
            auto colon = rest.find(": ");
            r.checks.push_back({rest.substr(0, colon),
                                ok,
                                colon == std::string::npos ? "" : rest.substr(colon + 2),
                                {}});
        } else if (s.rfind("@figure ", 0) == 0) {
            std::istringstream words(s.substr(8));
            std::string name, kv;
            words >> name;
            // Searched from the back, so that of two checks with one name the later gets the
            // figures; with no such check the loop below is not entered.
            auto c = std::find_if(r.checks.rbegin(), r.checks.rend(),
                                  [&](const Check &k) { return k.name == name; });
            while (c != r.checks.rend() && words >> kv) {
                // Split at the first '=', so a value may hold more of them; a word with no key is
                // dropped and a repeated key takes the newer value.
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

} // namespace board
