// Semaphores: counts the module keeps in its own struct, with who holds
// them, so that a second take by the holder and sleeping in a timer show.
#include "kstub_internal.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>

using namespace kstub;

namespace {

// Stands in for the kernel's semaphores: a table keyed by the address of the module's count keeps
// its starting value and last taker, while the live value stays in the module's own int. Init
// enters a count, and down and up look it up under one lock and report misuse through bug(). A
// down that finds nothing left waits until an up notifies it.
struct Sem {
    int initial;
    std::thread::id holder;
};

struct Semaphores {
    std::map<int *, Sem> sems;
};

// Units out are the starting value less the live count, so 1 - 0 gives 1. The max() keeps a count
// above its start from cancelling units held on another semaphore.
int held_locked(const Semaphores &s) {
    int held = 0;
    for (const auto &[count, sem] : s.sems)
        held += std::max(0, sem.initial - *count);
    return held;
}

} // namespace

namespace kstub {

void reset_semaphores() {
    Guarded<Semaphores>::reset();
}

int semaphores_held() {
    auto s = Guarded<Semaphores>::lock();
    return held_locked(*s);
}

void held_semaphores(kstub_held &h) {
    h.semaphores = semaphores_held();
}

} // namespace kstub

extern "C" {

void kstub_core_sem_init(int *count, int val) {
    auto s = Guarded<Semaphores>::lock();
    *count = val;
    s->sems[count] = {val, {}};
}

int kstub_core_down(int *count, int mode) {
    auto s = Guarded<Semaphores>::lock();
    auto it = s->sems.find(count);
    if (it == s->sems.end()) {
        bug("down on a semaphore never initialised");
        return mode == 0 ? 0 : -EINTR;
    }
    if (mode != 2 && in_timer)
        bug("down may sleep, called from a timer callback");
    if (mode == 1) {
        int err = kstub_core_enter(KSTUB_DOWN_INTERRUPTIBLE);
        if (err)
            return err;
    }
    if (*count <= 0) {
        if (mode == 2)
            return 1;
        // With a start of 1 the holder is the one thread that took it, so waiting would block the
        // very thread expected to call up.
        if (it->second.initial == 1 && it->second.holder == std::this_thread::get_id()) {
            bug("semaphore taken again by the thread holding it (deadlock)");
            return mode == 0 ? 0 : -EINTR;
        }
        s.wait([&] { return *count > 0; });
    }
    --*count;
    it->second.holder = std::this_thread::get_id();
    return 0;
}

void kstub_core_up(int *count) {
    auto s = Guarded<Semaphores>::lock();
    auto it = s->sems.find(count);
    if (it == s->sems.end()) {
        bug("up on a semaphore never initialised");
        return;
    }
    if (*count >= it->second.initial)
        bug("up on a semaphore nobody holds");
    ++*count;
    it->second.holder = {};
    s.notify_all();
}

} // extern "C"
