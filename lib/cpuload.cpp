#include "cpuload.h"

#include "device.h"
#include "filedescriptor.h"

#include <cerrno>
#include <charconv>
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
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size())
        return 0;
    return value;
}

// A count of clock ticks in two's complement over two 64-bit words: a
// difference of two 64-bit counters needs 65 bits, a sum of seven such
// differences 68, five times that 71.
class Ticks {
public:
    Ticks() = default;
    explicit Ticks(std::int64_t value)
        : low(std::uint64_t(value)), high(value < 0 ? ~std::uint64_t(0) : 0) {}

    friend Ticks operator+(Ticks a, Ticks b) {
        Ticks sum;
        sum.low = a.low + b.low;
        sum.high = a.high + b.high + (sum.low < a.low ? 1 : 0);
        return sum;
    }
    friend Ticks operator-(Ticks a) { return Ticks(~a.low, ~a.high) + Ticks(1); }
    friend Ticks operator-(Ticks a, Ticks b) { return a + -b; }

    bool isNegative() const { return (high >> 63) != 0; }
    bool isZero() const { return (low | high) == 0; }
    Ticks magnitude() const { return isNegative() ? -*this : *this; }
    Ticks times(int factor) const {
        Ticks product;
        for (int i = 0; i < factor; ++i)
            product = product + *this;
        return product;
    }
    // Compares as unsigned: meant for magnitudes.
    friend bool operator<(Ticks a, Ticks b) {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    }

private:
    Ticks(std::uint64_t low, std::uint64_t high) : low(low), high(high) {}

    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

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

std::optional<std::int32_t> loadLevel(const CpuTimes &before, const CpuTimes &after) {
    // Waiting for I/O counts as busy.
    Ticks busy;
    for (int i = 0; i < kCpuCounters; ++i)
        if (i != kIdle)
            busy = busy + (Ticks(after[i]) - Ticks(before[i]));
    const Ticks total = busy + (Ticks(after[kIdle]) - Ticks(before[kIdle]));
    if (total.isZero())
        return std::nullopt;

    if (busy.isNegative() != total.isNegative())
        return 0;
    const Ticks scaled = busy.magnitude().times(5);
    const Ticks whole = total.magnitude();
    std::int32_t level = 0;
    while (level < std::int32_t(kLoadScale.size()) - 1 && !(scaled < whole.times(level + 1)))
        ++level;
    return level;
}

const char *CpuMeter::next(const CpuTimes &now, std::int32_t *level) {
    const std::optional<CpuTimes> before = std::exchange(previous_, now);
    if (!before)
        return kCpuNoSample;
    const std::optional<std::int32_t> load = loadLevel(*before, now);
    if (!load)
        return nullptr;
    if (level)
        *level = *load;
    return kLoadScale[std::size_t(*load)];
}

} // namespace tessivo
