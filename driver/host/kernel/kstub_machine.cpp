// The machine the module runs on, as its device tree names it: the root
// node's compatible strings, most specific first.
#include "kstub_internal.h"

using namespace kstub;

namespace {

const char *const kPiZero[] = {"raspberrypi,model-zero", "brcm,bcm2835", nullptr};

struct Machine {
    std::vector<std::string> compatible{kPiZero[0], kPiZero[1]};
};

} // namespace

namespace kstub {

void reset_machine() {
    Guarded<Machine>::reset();
}

} // namespace kstub

extern "C" {

void kstub_set_machine(const char *const *compatible) {
    auto m = Guarded<Machine>::lock();
    m->compatible.clear();
    for (const char *const *c = compatible; c && *c; ++c)
        m->compatible.emplace_back(*c);
}

bool of_machine_is_compatible(const char *compat) {
    auto m = Guarded<Machine>::lock();
    for (const std::string &c : m->compatible)
        if (c == compat)
            return true;
    return false;
}

} // extern "C"
