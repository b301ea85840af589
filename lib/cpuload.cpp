#include "cpuload.h"

#include "device.h"
#include "filedescriptor.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tessivo {

const std::array<const char *, 5> kLoadScale = {"020", "120", "220", "210", "200"};

namespace {

// The summary line: "cpu" and the counters user, nice, system, idle,
// iowait, irq, softirq and maybe more.
std::string readFirstLine(const std::string &path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        raiseReadError(path, errno);

    std::string text;
    char buffer[1024];
    // A line longer than the buffer is gathered over several reads. A file that ends without a
    // line feed gives all its text as the line.
    while (text.find('\n') == std::string::npos) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0)
            raiseReadError(path, errno);
        if (n == 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    const std::size_t end = text.find('\n');
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

// Decimal with an optional sign; anything else, or a value beyond 64 bits,
// reads as 0.
std::int64_t toCounter(std::string_view field) {
    // std::from_chars takes a minus sign but no plus, so a leading plus is dropped first.
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The end check turns away partly numeric fields: "12x" parses as 12 but stops early, and so
    // reads as 0.
    if (error != std::errc() || end != field.data() + field.size())
        return 0;
    return value;
}

// A counter's step between two samples. The kernel keeps the counters in
// 64 bits on 32-bit machines too (2^32 ticks of 1/100 s is 497 days of one
// CPU's idle time), so they are never narrowed; the difference of two
// needs 65 bits, which a double holds exactly up to 2^53 ticks (2.8
// million years) and within a part in 2^53 beyond.
double step(std::int64_t before, std::int64_t after) {
    const std::uint64_t up = std::uint64_t(after) - std::uint64_t(before);
    return after >= before ? double(up) : -double(-up);
}

constexpr int kIdle = 3;

} // namespace

CpuTimes readCpuTimes(const std::string &path) {
    const std::string line = readFirstLine(path);
    CpuTimes counters{};
    int fields = 0;
    const char *p = line.data();
    const char *const end = p + line.size();
    while (p != end) {
        // Runs of blanks (anything up to the space) separate fields.
        while (p != end && static_cast<unsigned char>(*p) <= ' ')
            ++p;
        const char *const start = p;
        while (p != end && static_cast<unsigned char>(*p) > ' ')
            ++p;
        if (p == start)
            break;
        if (fields >= 1 && fields <= kCpuCounters)
            counters[std::size_t(fields - 1)] =
                toCounter(std::string_view(start, std::size_t(p - start)));
        ++fields;
    }
    if (fields < kCpuCounters + 1)
        throw Error("Cannot read the CPU times: the first line of " + quoted(path) + " has " +
                    std::to_string(fields) + " fields, not the 8 needed");
    return counters;
}

namespace {

// The busy share between two samples in whole parts of `parts`, rounded
// down, at most `top`; a share below zero is none. Nothing when no counter
// moved.
std::optional<std::int32_t> busyShare(const CpuTimes &before, const CpuTimes &after,
                                      std::int32_t parts, std::int32_t top) {
    // Waiting for I/O counts as busy.
    double busy = 0;
    for (int i = 0; i < kCpuCounters; ++i)
        if (i != kIdle)
            busy += step(before[i], after[i]);
    const double total = busy + step(before[kIdle], after[kIdle]);
    if (total == 0)
        return std::nullopt;

    if ((busy < 0) != (total < 0))
        return 0;
    // Products, not a quotient: exact for whole ticks, so 20 of 100 is level
    // 1 and 29 of 100 is 29 per cent.
    const double scaled = std::fabs(busy) * parts;
    const double whole = std::fabs(total);
    std::int32_t share = 0;
    while (share < top && scaled >= whole * (share + 1))
        ++share;
    return share;
}

} // namespace

std::optional<std::int32_t> loadLevel(const CpuTimes &before, const CpuTimes &after) {
    // Idle standing still is the top of the scale.
    const auto levels = std::int32_t(kLoadScale.size());
    return busyShare(before, after, levels, levels - 1);
}

std::optional<std::int32_t> loadPercent(const CpuTimes &before, const CpuTimes &after) {
    return busyShare(before, after, 100, 100);
}

const char *CpuMeter::next(const CpuTimes &now, std::int32_t *level) {
    const std::optional<CpuTimes> before = std::exchange(previous_, now);
    if (!before)
        return kCpuNoSample;
    const std::optional<std::int32_t> load = loadLevel(*before, now);
    if (!load)
        return nullptr;
    percent_ = loadPercent(*before, now);
    if (level)
        *level = *load;
    return kLoadScale[std::size_t(*load)];
}

} // namespace tessivo
