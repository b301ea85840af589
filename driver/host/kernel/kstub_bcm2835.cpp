// The BCM2835's GPIO block: its registers, the levels GPSET0 and GPCLR0
// drive, the module's mappings of it, and the pin controller that holds the
// block's range and offers its lines as a GPIO chip.  It is the only device
// the stand-in maps.
#include "kstub_internal.h"

#include <cstdint>

using namespace kstub;

namespace {

struct Block {
    alignas(8) uint32_t regs[BCM2835_GPIO_SIZE / 4] = {};
    uint32_t levels = 0;
    int mappings = 0;
    std::vector<kstub_store> stores;
    kstub_store_fn store_fn = nullptr;
    void *store_ctx = nullptr;
};

// Register address check: a mapping must be live and the word inside.
bool reg_index(Block &b, const volatile void *addr, const char *op, size_t *index) {
    auto base = reinterpret_cast<uintptr_t>(b.regs);
    auto a = reinterpret_cast<uintptr_t>(addr);
    if (a < base || a - base + 4 > BCM2835_GPIO_SIZE || (a - base) % 4) {
        bug(std::string(op) + " outside the register block");
        return false;
    }
    if (!b.mappings) {
        bug(std::string(op) + " of the register block while unmapped");
        return false;
    }
    *index = (a - base) / 4;
    return true;
}

// One store to the block, by the module or by the pin controller's chip;
// drops the lock to tell the observer.
void store_unlock(Guarded<Block>::Locked &b, const char *op, unsigned offset, uint32_t value) {
    b->regs[offset / 4] = value;
    if (offset == BCM2835_GPSET0)
        b->levels |= value;
    else if (offset == BCM2835_GPCLR0)
        b->levels &= ~value;
    b->regs[BCM2835_GPLEV0 / 4] = b->levels;
    trace_reg(op, offset);
    if (recording())
        b->stores.push_back({offset, value});
    kstub_store_fn fn = b->store_fn;
    void *ctx = b->store_ctx;
    b.unlock();
    if (fn)
        fn(ctx, offset, value);
}

// ---- the pin controller's GPIO chip ------------------------------------

// The chip's read-modify-write of a line's function select.
void fsel_store(unsigned hwnum, uint32_t mode) {
    auto b = Guarded<Block>::lock();
    unsigned offset = BCM2835_GPFSEL(hwnum), shift = BCM2835_GPFSEL_SHIFT(hwnum);
    trace_reg("pinctrl readl", offset);
    store_unlock(b, "pinctrl writel", offset,
                 (b->regs[offset / 4] & ~(BCM2835_GPFSEL_MASK << shift)) | mode << shift);
}

// The chip has its own mapping of the block: no module mapping is needed.
bool line_switchable(unsigned hwnum, const char *op) {
    if (hwnum >= 32) {
        bug(std::string(op) + ": the stand-in switches lines 0..31 only");
        return false;
    }
    return true;
}

void level_store(unsigned hwnum, int value) {
    auto b = Guarded<Block>::lock();
    store_unlock(b, "pinctrl writel", value ? BCM2835_GPSET0 : BCM2835_GPCLR0,
                 BCM2835_GPIO_BIT(hwnum));
}

void chip_direction_output(unsigned hwnum, int value) {
    if (!line_switchable(hwnum, "direction_output"))
        return;
    level_store(hwnum, value);
    fsel_store(hwnum, BCM2835_GPFSEL_OUTPUT);
}

void chip_set(unsigned hwnum, int value) {
    if (line_switchable(hwnum, "gpiod_set_value"))
        level_store(hwnum, value);
}

// A freed line becomes an input again, as pinctrl-bcm2835 makes it: it is
// then held low only by its pull.
void chip_free(unsigned hwnum) {
    if (hwnum < 30)
        fsel_store(hwnum, BCM2835_GPFSEL_INPUT);
}

const GpioChip pinctrl = {KSTUB_PINCTRL_CHIP, BCM2835_GPIO_LINES, chip_direction_output, chip_set,
                          chip_free};

} // namespace

namespace kstub {

void reset_gpio_block() {
    Guarded<Block>::reset();
}

void held_gpio_block(kstub_held &h) {
    auto b = Guarded<Block>::lock();
    h.mappings = b->mappings;
}

size_t gpio_store_count() {
    auto b = Guarded<Block>::lock();
    return b->stores.size();
}

} // namespace kstub

extern "C" {

void *kstub_regs(void) {
    return Guarded<Block>::lock()->regs;
}

uint32_t kstub_reg(unsigned int offset) {
    auto b = Guarded<Block>::lock();
    return offset / 4 < BCM2835_GPIO_SIZE / 4 ? b->regs[offset / 4] : 0;
}

void kstub_set_reg(unsigned int offset, uint32_t value) {
    auto b = Guarded<Block>::lock();
    if (offset / 4 < BCM2835_GPIO_SIZE / 4)
        b->regs[offset / 4] = value;
}

uint32_t kstub_gpio_levels(void) {
    auto b = Guarded<Block>::lock();
    return b->levels;
}

int kstub_gpio_mapped(void) {
    auto b = Guarded<Block>::lock();
    return b->mappings > 0;
}

size_t kstub_store_count(void) {
    return gpio_store_count();
}

size_t kstub_stores(struct kstub_store *out, size_t first, size_t max) {
    auto b = Guarded<Block>::lock();
    return copy_records(b->stores, out, first, max);
}

void kstub_clear_stores(void) {
    auto b = Guarded<Block>::lock();
    b->stores.clear();
}

void kstub_set_store_observer(kstub_store_fn fn, void *ctx) {
    auto b = Guarded<Block>::lock();
    b->store_fn = fn;
    b->store_ctx = ctx;
}

void *ioremap(unsigned long long phys, size_t size) {
    kstub_core_trace("ioremap");
    if (kstub_core_enter(KSTUB_IOREMAP))
        return nullptr;
    auto b = Guarded<Block>::lock();
    if (phys < BCM2835_GPIO_PHYS || size == 0 ||
        phys + size > BCM2835_GPIO_PHYS + BCM2835_GPIO_SIZE) {
        bug("ioremap of a range the stand-in has no device for");
        return nullptr;
    }
    b->mappings++;
    return reinterpret_cast<char *>(b->regs) + (phys - BCM2835_GPIO_PHYS);
}

void iounmap(volatile void *addr) {
    auto b = Guarded<Block>::lock();
    auto base = reinterpret_cast<uintptr_t>(b->regs);
    auto a = reinterpret_cast<uintptr_t>(addr);
    trace("iounmap");
    if (!b->mappings || a < base || a >= base + BCM2835_GPIO_SIZE)
        bug("iounmap of an address that is not mapped");
    else
        b->mappings--;
}

unsigned int kstub_mmio_read32(const volatile void *addr) {
    auto b = Guarded<Block>::lock();
    size_t i;
    if (!reg_index(*b, addr, "load", &i))
        return 0;
    trace_reg("readl", i * 4);
    return b->regs[i];
}

void kstub_mmio_write32(unsigned int value, volatile void *addr) {
    auto b = Guarded<Block>::lock();
    size_t i;
    if (!reg_index(*b, addr, "store", &i))
        return;
    store_unlock(b, "writel", unsigned(i * 4), value);
}

// ---- binding the pin controller ------------------------------------------

void kstub_bind_pinctrl(int on) {
    if (on) {
        if (gpiochip_add(pinctrl))
            kstub_claim_region(BCM2835_GPIO_PHYS, BCM2835_GPIO_SIZE);
    } else if (gpiochip_remove(KSTUB_PINCTRL_CHIP)) {
        kstub_unclaim_region(BCM2835_GPIO_PHYS, BCM2835_GPIO_SIZE);
    }
}

int kstub_gpio_hold(unsigned int line, const char *consumer) {
    return gpiochip_hold(KSTUB_PINCTRL_CHIP, line, consumer);
}

long kstub_gpio_consumer(unsigned int line, char *buf, size_t size) {
    return gpiochip_consumer(KSTUB_PINCTRL_CHIP, line, buf, size);
}

} // extern "C"
