// Resources: I/O memory regions, and the memory the stand-in's C halves
// hand out for the kernel's objects.
#include "kstub_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

using namespace kstub;

namespace {

struct Region {
    // A request at 0x1000 for 0x100 bytes is kept as 0x1000 to 0x1100, while the struct resource
    // handed out ends at 0x10ff.
    unsigned long long start, end; // end exclusive
    bool claimed;                  // by "another driver", not counted as held
};

struct Resources {
    std::vector<Region> regions;
    std::set<void *> allocs;
};

int region_add(unsigned long long start, unsigned long long n, bool claimed) {
    auto r = Guarded<Resources>::lock();
    unsigned long long end = start + n;
    // Claimed and held ranges both conflict. Ranges that only touch do not: one ending at 0x1100
    // leaves 0x1100 free for the next.
    for (const Region &g : r->regions)
        if (start < g.end && g.start < end)
            return -EBUSY;
    r->regions.push_back({start, end, claimed});
    return 0;
}

} // namespace

namespace kstub {

void reset_resources() {
    // The set holds bare pointers, so the memory must be freed before the set is replaced.
    // Pointers handed out earlier are dead after this.
    auto r = Guarded<Resources>::lock();
    for (void *p : r->allocs)
        std::free(p);
    *r = Resources();
}

void held_resources(kstub_held &h) {
    auto r = Guarded<Resources>::lock();
    h.mem_regions = int(std::count_if(r->regions.begin(), r->regions.end(),
                                      [](const Region &g) { return !g.claimed; }));
}

} // namespace kstub

extern "C" {

int kstub_core_region_request(unsigned long long start, unsigned long long n) {
    return region_add(start, n, false);
}

void kstub_core_region_release(unsigned long long start, unsigned long long n) {
    auto r = Guarded<Resources>::lock();
    // A release must match a held range's start and length exactly. Part of a range, or one that
    // was claimed, ends in the bug below.
    for (auto it = r->regions.begin(); it != r->regions.end(); ++it)
        if (!it->claimed && it->start == start && it->end == start + n) {
            r->regions.erase(it);
            return;
        }
    bug("release_mem_region of a range that is not held");
}

int kstub_claim_region(unsigned long start, unsigned long n) {
    return region_add(start, n, true);
}

void kstub_unclaim_region(unsigned long start, unsigned long n) {
    auto r = Guarded<Resources>::lock();
    unsigned long long end = start + n;
    // Unlike a release, overlap is enough here: a claimed range goes whole even if only one byte
    // of it is named. Ranges the driver holds stay.
    r->regions.erase(std::remove_if(r->regions.begin(), r->regions.end(),
                                    [&](const Region &g) {
                                        return g.claimed && start < g.end && g.start < end;
                                    }),
                     r->regions.end());
}

void *kstub_core_alloc(size_t size) {
    // Zeroed, and at least one byte long. Running out of memory aborts, so callers such as
    // request_mem_region use the result unchecked.
    void *p = std::calloc(1, size ? size : 1);
    if (!p)
        std::abort();
    auto r = Guarded<Resources>::lock();
    r->allocs.insert(p);
    return p;
}

void kstub_core_free(void *p) {
    if (!p)
        return;
    auto r = Guarded<Resources>::lock();
    // Only pointers still in the set are freed; others are ignored.
    if (r->allocs.erase(p))
        std::free(p);
}

} // extern "C"
