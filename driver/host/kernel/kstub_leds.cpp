// The LED class: which LEDs are registered, by name.  What an LED's files
// do is the kernel-facing half's (kstub_leds.c), which knows the struct.
#include "kstub_internal.h"

#include <algorithm>
#include <cerrno>

using namespace kstub;

namespace {

// The cdev pointer stays opaque here and is only compared or handed back to kstub_leds.c. The name
// is a copy taken at registration, so lookups never read the driver's struct.
struct Led {
    void *cdev;
    std::string name;
};

struct Leds {
    std::vector<Led> leds;
    unsigned long long untrigger_delay_ns = 0;
};

// the LED of that name, looked up without holding the lock after
void *find(const char *name) {
    // The lock ends with this function because callers go on into kstub_leds.c, which may run the
    // driver's brightness callbacks. The pointer is good only while the LED stays registered.
    auto l = Guarded<Leds>::lock();
    for (const Led &led : l->leds)
        if (led.name == name)
            return led.cdev;
    return nullptr;
}

} // namespace

namespace kstub {

void reset_leds() {
    Guarded<Leds>::reset();
}

void held_leds(kstub_held &h) {
    auto l = Guarded<Leds>::lock();
    h.leds = int(l->leds.size());
}

} // namespace kstub

extern "C" {

int kstub_core_led_add(void *cdev, const char *name) {
    auto l = Guarded<Leds>::lock();
    for (const Led &led : l->leds) {
        // Registering the same struct twice is a driver bug and is reported, while a name already
        // taken by another LED only fails with -EEXIST.
        if (led.cdev == cdev) {
            bug("led_classdev_register of an LED registered already");
            return -EEXIST;
        }
        if (led.name == name)
            return -EEXIST;
    }
    l->leds.push_back({cdev, name});
    return 0;
}

int kstub_core_led_del(void *cdev) {
    auto l = Guarded<Leds>::lock();
    auto it = std::find_if(l->leds.begin(), l->leds.end(),
                           [&](const Led &led) { return led.cdev == cdev; });
    if (it == l->leds.end())
        return -1;
    l->leds.erase(it);
    return 0;
}

int kstub_core_led_registered(const void *cdev) {
    auto l = Guarded<Leds>::lock();
    return std::any_of(l->leds.begin(), l->leds.end(),
                       [&](const Led &led) { return led.cdev == cdev; });
}

void *kstub_core_led_find(const char *name) {
    return find(name);
}

unsigned long long kstub_core_led_untrigger_delay(void) {
    return Guarded<Leds>::lock()->untrigger_delay_ns;
}

void kstub_led_set_untrigger_delay(unsigned long long ns) {
    Guarded<Leds>::lock()->untrigger_delay_ns = ns;
}

size_t kstub_led_count(void) {
    auto l = Guarded<Leds>::lock();
    return l->leds.size();
}

long kstub_led_name(size_t i, char *buf, size_t size) {
    auto l = Guarded<Leds>::lock();
    return i < l->leds.size() ? copy_out(l->leds[i].name, buf, size) : -1;
}

int kstub_led_brightness(const char *name) {
    void *cdev = find(name);
    return cdev ? kstub_kernel_led_brightness(cdev) : -ENOENT;
}

int kstub_led_max_brightness(const char *name) {
    void *cdev = find(name);
    return cdev ? kstub_kernel_led_max_brightness(cdev) : -ENOENT;
}

int kstub_led_set_brightness(const char *name, unsigned int value) {
    void *cdev = find(name);
    if (!cdev)
        return -ENOENT;
    // The value is capped at max_brightness, so 300 on an LED with a maximum of 255 sets 255. A
    // value of 0 also stops a running trigger.
    kstub_kernel_led_set_brightness(cdev, value);
    return 0;
}

int kstub_led_set_trigger(const char *name, const char *trigger) {
    void *cdev = find(name);
    // Only "none" and "timer" are accepted; other triggers give -EINVAL and leave the current one
    // running.
    return cdev ? kstub_kernel_led_set_trigger(cdev, trigger) : -ENOENT;
}

long kstub_led_trigger(const char *name, char *buf, size_t size) {
    void *cdev = find(name);
    return cdev ? copy_out(kstub_kernel_led_trigger(cdev), buf, size) : -ENOENT;
}

long kstub_led_default_trigger(const char *name, char *buf, size_t size) {
    void *cdev = find(name);
    if (!cdev)
        return -ENOENT;
    const char *t = kstub_kernel_led_default_trigger(cdev);
    // -1 means the LED exists but names no default trigger, as against -ENOENT for no such LED.
    return t ? copy_out(t, buf, size) : -1;
}

} // extern "C"
