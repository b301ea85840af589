/*
 * Turns the trace text into a list of events in one pass, line by line. Timer reads produce no
 * event: they only move a running clock, and each later GPIO write is stamped with that clock's
 * value, so the order of lines matters. Writes seen before the first timer read get time 0.
 */
#include "trace.h"

#include <cstdlib>
#include <string>

#include "bcm2835_gpio.h"
#include "markers.h"

namespace board {
namespace {

// The number after `key` (hex with 0x, else decimal); false if absent.
bool number_after(const std::string &line, const char *key, std::uint64_t *out) {
    auto at = line.find(key);
    if (at == std::string::npos)
        return false;
    // Parsing starts right after the key; the end pointer stays at the start when no digits
    // follow, which counts as absent.
    const char *p = line.c_str() + at + std::char_traits<char>::length(key);
    char *end = nullptr;
    *out = std::strtoull(p, &end, 0);
    return end != p;
}

} // namespace

std::vector<Event> parse_trace(std::istream &in, TraceStats *stats) {
    TraceStats local;
    TraceStats &st = stats ? *stats : local;
    st = TraceStats{};

    std::vector<Event> events;
    std::string line;
    std::uint64_t now = 0; // unwrapped counter
    std::uint32_t last_low = 0;
    bool have_clock = false;

    while (std::getline(in, line)) {
        ++st.lines;
        if (line.find("bcm2835_systmr_read") != std::string::npos) {
            std::uint64_t offset, data;
            if (!number_after(line, "offset ", &offset) || offset != BCM2835_SYSTMR_CLO ||
                !number_after(line, "data ", &data))
                continue;
            // The unsigned 32-bit difference stays right across a wrap: from 0xfffffff0 to 0x10 it
            // adds 0x20. Two reads more than one wrap apart would lose whole wraps.
            auto low = static_cast<std::uint32_t>(data);
            // the counter's low word wraps after 71 minutes
            if (have_clock)
                now += static_cast<std::uint32_t>(low - last_low);
            else
                now = low;
            last_low = low;
            have_clock = true;
            ++st.clock_reads;
            continue;
        }
        if (line.find("memory_region_ops_write") == std::string::npos ||
            line.find("name 'bcm2835_gpio'") == std::string::npos)
            continue;
        std::uint64_t addr, value;
        if (!number_after(line, " addr ", &addr) || !number_after(line, " value ", &value))
            continue;
        // QEMU prints the absolute address; older versions the offset
        if (addr >= BCM2835_GPIO_PHYS)
            addr -= BCM2835_GPIO_PHYS;
        Event ev;
        ev.t_us = now;
        ev.offset = static_cast<std::uint32_t>(addr);
        ev.value = static_cast<std::uint32_t>(value);
        ev.line = st.lines;
        // Both tests must hold: 0x7e010003 at GPLEV0 is a marker, while the same word at another
        // offset is a plain write.
        if (ev.offset == BCM2835_GPLEV0 && (ev.value & BOARD_MARK_TAG_MASK) == BOARD_MARK_TAG) {
            ev.kind = Event::Kind::Marker;
            ++st.markers;
        } else {
            ev.kind = Event::Kind::Write;
            ++st.gpio_writes;
        }
        events.push_back(ev);
    }
    return events;
}

} // namespace board
