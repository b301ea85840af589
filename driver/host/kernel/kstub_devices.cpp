// Character devices: device numbers, cdevs, classes, device nodes and the
// files open on them.
#include "kstub_internal.h"

#include <cerrno>
#include <set>

using namespace kstub;

namespace {

// Keeps the records behind the character-device calls: reserved number ranges, added cdevs, live
// classes, named devices and open files, together in one Devices under one lock. Kernel structs
// appear here as untyped pointers that serve as keys and are handed back, but are not dereferenced
// or freed. Opening a node joins two of the lists: name to number in the devices, then number to
// cdev in the cdevs. Misuse goes to bug(), which may be called with this lock held.
constexpr unsigned kMinorBits = 20;
constexpr unsigned kFirstMajor = 240; // dynamic majors count down from here

// The half-open range [from, from + count) of combined major and minor numbers.
struct Chrdev {
    unsigned from, count;
};

struct Cdev {
    void *cdev;
    unsigned dev, count;
};

// The name is a copy, so lookups do not depend on the struct that dev points to.
struct Device {
    void *dev, *cls;
    unsigned devt;
    std::string name;
};

struct Devices {
    std::vector<Chrdev> chrdevs;
    std::vector<Cdev> cdevs;
    std::set<void *> classes;
    std::vector<Device> devices;
    std::set<void *> files;
};

// Two ranges overlap when each starts before the other ends: from 10 with count 3 clashes with a
// range from 12, but with count 2 it ends where the other starts and does not.
bool chrdev_busy(const Devices &d, unsigned from, unsigned count) {
    for (const Chrdev &c : d.chrdevs)
        if (from < c.from + c.count && c.from < from + count)
            return true;
    return false;
}

} // namespace

namespace kstub {

void reset_devices() {
    Guarded<Devices>::reset();
}

void held_devices(kstub_held &h) {
    auto d = Guarded<Devices>::lock();
    h.chrdev_regions = int(d->chrdevs.size());
    h.cdevs = int(d->cdevs.size());
    h.classes = int(d->classes.size());
    h.devices = int(d->devices.size());
    h.files = int(d->files.size());
}

} // namespace kstub

extern "C" {

int kstub_core_chrdev_alloc(unsigned int baseminor, unsigned int count, unsigned int *dev) {
    auto d = Guarded<Devices>::lock();
    // Major 240 is tried first, then 239 and on down to 1. With baseminor 0 the first call yields
    // 240 << 20, 0x0F000000; a second one, while that is held, yields 239 << 20, 0x0EF00000.
    for (unsigned major = kFirstMajor; major > 0; major--) {
        unsigned from = (major << kMinorBits) | baseminor;
        if (!chrdev_busy(*d, from, count)) {
            d->chrdevs.push_back({from, count});
            *dev = from;
            return 0;
        }
    }
    return -ENOSPC;
}

int kstub_core_chrdev_register(unsigned int from, unsigned int count) {
    auto d = Guarded<Devices>::lock();
    if (chrdev_busy(*d, from, count))
        return -EBUSY;
    d->chrdevs.push_back({from, count});
    return 0;
}

void kstub_core_chrdev_unregister(unsigned int from, unsigned int count) {
    auto d = Guarded<Devices>::lock();
    // Start and count must both match one reservation, so part of a range cannot be given back.
    for (auto it = d->chrdevs.begin(); it != d->chrdevs.end(); ++it)
        if (it->from == from && it->count == count) {
            d->chrdevs.erase(it);
            return;
        }
    bug("unregister_chrdev_region of numbers that are not registered");
}

void kstub_core_cdev_add(void *cdev, unsigned int dev, unsigned int count) {
    auto d = Guarded<Devices>::lock();
    // The pointer is the key: a second add is reported and the first range stays.
    for (const Cdev &c : d->cdevs)
        if (c.cdev == cdev) {
            bug("cdev_add of a cdev already added");
            return;
        }
    d->cdevs.push_back({cdev, dev, count});
}

int kstub_core_cdev_del(void *cdev) {
    auto d = Guarded<Devices>::lock();
    for (auto it = d->cdevs.begin(); it != d->cdevs.end(); ++it)
        if (it->cdev == cdev) {
            d->cdevs.erase(it);
            return 0;
        }
    bug("cdev_del of a cdev that was not added");
    return -1;
}

void *kstub_core_cdev_lookup(unsigned int dev) {
    auto d = Guarded<Devices>::lock();
    for (const Cdev &c : d->cdevs)
        if (dev >= c.dev && dev < c.dev + c.count)
            return c.cdev;
    return nullptr;
}

void kstub_core_class_add(void *cls) {
    auto d = Guarded<Devices>::lock();
    d->classes.insert(cls);
}

int kstub_core_class_del(void *cls) {
    auto d = Guarded<Devices>::lock();
    if (!d->classes.erase(cls)) {
        bug("class_destroy of a class that does not exist");
        return -1;
    }
    // The class is already erased and the result stays 0, so these reports, one for each device
    // left in it, do not keep the caller from freeing the class.
    for (const Device &dev : d->devices)
        if (dev.cls == cls)
            bug("class_destroy while device " + dev.name + " is still in it");
    return 0;
}

int kstub_core_device_add(void *dev, void *cls, unsigned int devt, const char *name) {
    auto d = Guarded<Devices>::lock();
    if (!d->classes.count(cls))
        bug("device_create in a class that does not exist");
    // Names must be unique because kstub_core_node finds a device by name alone; the number is not
    // compared.
    for (const Device &other : d->devices)
        if (other.name == name)
            return -EEXIST;
    d->devices.push_back({dev, cls, devt, name});
    return 0;
}

void *kstub_core_device_remove(void *cls, unsigned int devt) {
    auto d = Guarded<Devices>::lock();
    for (auto it = d->devices.begin(); it != d->devices.end(); ++it)
        if (it->cls == cls && it->devt == devt) {
            // Saved first, because erase invalidates the iterator.
            void *dev = it->dev;
            d->devices.erase(it);
            return dev;
        }
    return nullptr;
}

void *kstub_core_node(const char *name, unsigned int *devt) {
    auto d = Guarded<Devices>::lock();
    for (const Device &dev : d->devices)
        if (dev.name == name) {
            // devt may be null, for a caller that just asks whether the node exists.
            if (devt)
                *devt = dev.devt;
            return dev.dev;
        }
    return nullptr;
}

int kstub_node(const char *name, unsigned int *devno) {
    return kstub_core_node(name, devno) != nullptr;
}

void kstub_core_file_open(void *file) {
    auto d = Guarded<Devices>::lock();
    d->files.insert(file);
}

int kstub_core_file_close(void *file) {
    auto d = Guarded<Devices>::lock();
    // erase returns how many entries went, 0 or 1 in a set, so lookup and removal are one step.
    if (!d->files.erase(file)) {
        bug("release of a file that is not open");
        return -1;
    }
    return 0;
}

} // extern "C"
