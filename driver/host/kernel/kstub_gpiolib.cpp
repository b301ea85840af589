// The GPIO library: lookup tables, the chips bound, and which consumer holds
// which line.  A chip's register work is its own (kstub_bcm2835.cpp).
#include "kstub_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

using namespace kstub;

namespace {

// Records which chips are bound, which lookup tables are added and who holds which line. A line
// taken through a descriptor appears twice, in consumers by chip and number and in descs by
// descriptor, and both change under one lock. A line taken by gpiochip_hold appears in consumers
// alone, which is enough to make a request for it busy. A chip's own functions are called after
// the lock is dropped, using a copy of the Held record.
struct Held {
    const GpioChip *chip;
    unsigned hwnum;
};

struct GpioLib {
    std::vector<const GpioChip *> chips;
    // consumer label of each held line, by chip
    std::map<const GpioChip *, std::map<unsigned, std::string>> consumers;
    // the module's descriptors and the lines they hold
    std::map<void *, Held> descs;
    // Kept in the order added, since the search by index takes the first table that fits.
    std::vector<const void *> tables;
};

const GpioChip *chip_locked(const GpioLib &g, const char *label) {
    for (const GpioChip *c : g.chips)
        if (std::strcmp(c->label, label) == 0)
            return c;
    return nullptr;
}

// the line a descriptor holds, or a bug named after op
bool held_line(void *desc, const char *op, Held *out) {
    // The lock ends with this function and the record is copied out, so the caller runs the chip's
    // code with no lock held.
    auto g = Guarded<GpioLib>::lock();
    auto it = g->descs.find(desc);
    if (it == g->descs.end()) {
        bug(std::string(op) + " of a line not held");
        return false;
    }
    *out = it->second;
    return true;
}

} // namespace

namespace kstub {

void reset_gpiolib() {
    Guarded<GpioLib>::reset();
}

void held_gpiolib(kstub_held &h) {
    auto g = Guarded<GpioLib>::lock();
    // Counts descriptors, so lines taken by gpiochip_hold are left out.
    h.gpio_lines = int(g->descs.size());
    h.gpio_tables = int(g->tables.size());
}

bool gpiochip_add(const GpioChip &chip) {
    auto g = Guarded<GpioLib>::lock();
    if (chip_locked(*g, chip.label))
        return false;
    // The address is kept, not a copy: the chip must outlive its binding and any descriptor that
    // still holds one of its lines.
    g->chips.push_back(&chip);
    return true;
}

bool gpiochip_remove(const char *label) {
    auto g = Guarded<GpioLib>::lock();
    const GpioChip *c = chip_locked(*g, label);
    if (!c)
        return false;
    // One report is enough however many lines are held, and the unbinding goes on. descs keeps its
    // entries, so a later gpiod_put still finds its line.
    for (const auto &[desc, held] : g->descs)
        if (held.chip == c) {
            bug("pin controller unbound while its lines are held");
            break;
        }
    g->consumers.erase(c);
    g->chips.erase(std::find(g->chips.begin(), g->chips.end(), c));
    return true;
}

int gpiochip_hold(const char *chip, unsigned line, const char *consumer) {
    auto g = Guarded<GpioLib>::lock();
    const GpioChip *c = chip_locked(*g, chip);
    // A NULL consumer lets go, and succeeds even when the chip is not bound or the line is free.
    if (!consumer) {
        if (c)
            g->consumers[c].erase(line);
        return 0;
    }
    if (!c || line >= c->ngpio)
        return -EINVAL;
    auto &lines = g->consumers[c];
    if (lines.count(line))
        return -EBUSY;
    lines[line] = consumer;
    return 0;
}

long gpiochip_consumer(const char *chip, unsigned line, char *buf, size_t size) {
    auto g = Guarded<GpioLib>::lock();
    const GpioChip *c = chip_locked(*g, chip);
    // Indexing consumers adds an empty map for a chip that has no lines yet, which reads the same
    // as having no entry.
    if (!c || !g->consumers[c].count(line))
        return -1;
    return copy_out(g->consumers[c][line], buf, size);
}

} // namespace kstub

extern "C" {

void kstub_core_gpio_table_add(const void *table) {
    auto g = Guarded<GpioLib>::lock();
    if (std::find(g->tables.begin(), g->tables.end(), table) != g->tables.end())
        bug("gpiod_add_lookup_table of a table already added");
    else
        g->tables.push_back(table);
}

int kstub_core_gpio_table_del(const void *table) {
    auto g = Guarded<GpioLib>::lock();
    auto it = std::find(g->tables.begin(), g->tables.end(), table);
    if (it == g->tables.end())
        return -1;
    g->tables.erase(it);
    return 0;
}

const void *kstub_core_gpio_table_at(size_t i) {
    auto g = Guarded<GpioLib>::lock();
    return i < g->tables.size() ? g->tables[i] : nullptr;
}

int kstub_core_gpio_chip(const char *label, unsigned int *ngpio) {
    auto g = Guarded<GpioLib>::lock();
    const GpioChip *c = chip_locked(*g, label);
    if (!c)
        return 0;
    *ngpio = c->ngpio;
    return 1;
}

int kstub_core_gpio_request(void *desc, const char *chip, unsigned int hwnum, const char *label) {
    auto g = Guarded<GpioLib>::lock();
    const GpioChip *c = chip_locked(*g, chip);
    if (!c)
        return -EINVAL;
    // Any consumer makes the line busy, whether it came by a descriptor or by gpiochip_hold. hwnum
    // is not compared with ngpio here; gpiod_get_index has done that.
    auto &lines = g->consumers[c];
    if (lines.count(hwnum))
        return -EBUSY;
    lines[hwnum] = label;
    g->descs[desc] = {c, hwnum};
    return 0;
}

int kstub_core_gpio_free(void *desc) {
    auto g = Guarded<GpioLib>::lock();
    auto it = g->descs.find(desc);
    if (it == g->descs.end())
        return -1;
    // Copied because erasing the entry destroys it while its chip and line are still needed. The
    // lock is dropped before the chip's free, which does register work of its own.
    Held held = it->second;
    g->consumers[held.chip].erase(held.hwnum);
    g->descs.erase(it);
    g.unlock();
    held.chip->free(held.hwnum);
    return 0;
}

void kstub_core_gpio_output(void *desc, unsigned int hwnum, int value) {
    Held held;
    if (held_line(desc, "direction_output", &held))
        held.chip->direction_output(hwnum, value);
}

void kstub_core_gpio_set(void *desc, unsigned int hwnum, int value) {
    Held held;
    if (held_line(desc, "gpiod_set_value", &held))
        held.chip->set(hwnum, value);
}

} // extern "C"
