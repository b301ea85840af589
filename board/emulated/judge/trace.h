// Reading QEMU's trace of the emulated board: GPIO register writes and the
// guest's markers, each stamped with the guest time of the last read of the
// BCM2835 system timer's counter before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

namespace board {

struct Event {
    enum class Kind { Write, Marker };
    Kind kind;
    std::uint64_t t_us;   // guest microseconds (system timer counter)
    std::uint32_t offset; // register offset in the GPIO block
    std::uint32_t value;  // word written, or the marker word
    std::size_t line;     // line of the trace, for messages
};

struct TraceStats {
    std::size_t lines = 0;
    std::size_t gpio_writes = 0;
    std::size_t markers = 0;
    std::size_t clock_reads = 0;
};

// Keeps the lines naming bcm2835_gpio (memory_region_ops_write) and the
// system timer's counter reads (bcm2835_systmr_read, offset 0x4); ignores
// everything else, with or without QEMU's "pid@sec.usec:" prefixes.
std::vector<Event> parse_trace(std::istream &in, TraceStats *stats = nullptr);

} // namespace board
