// What the module says of its timing in its load messages, read back from
// the stand-in's kernel log.
#include "kstub.h"
#include "tessivo_host.h"

#include <cstdio>
#include <cstring>

namespace {

// the number after the last log line holding key, as "%d"; false if none
bool reported(const char *key, const char *format, int *out) {
    char text[256];
    for (size_t i = kstub_log_count(); i-- > 0;) {
        if (kstub_log_text(i, text, sizeof text) < 0)
            continue;
        const char *at = std::strstr(text, key);
        if (at && std::sscanf(at + std::strlen(key), format, out) == 1)
            return true;
    }
    return false;
}

} // namespace

extern "C" int tessivo_host_reported_pwm(struct tessivo_host_pwm *out) {
    // "Interval 10ms, 3 jiffies (250 jiffies/s)"; "max channel value of 2"
    if (!reported("Interval ", "%*dms, %d jiff", &out->interval) ||
        !reported("max channel value of ", "%d", &out->max_level))
        return -1;
    return 0;
}

extern "C" int tessivo_host_latches(const struct tessivo_host_pwm *pwm, unsigned long long first,
                                    unsigned long long end) {
    if (pwm->max_level <= 0)
        return 0;
    // the first latching run from first on: the next multiple of max_level
    const auto m = static_cast<unsigned long long>(pwm->max_level);
    return first + (m - first % m) % m < end;
}
