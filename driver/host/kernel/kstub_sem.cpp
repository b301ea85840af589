// Semaphores: counts the module keeps in its own struct, with who holds
// them, so that a second take by the holder and sleeping in a timer show.
// Raw spinlocks: a mutex each, with the contexts they were taken in.
#include "kstub_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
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

struct Spin {
    std::mutex mu;
    std::atomic<std::thread::id> holder{}; // read by others, to tell a second take
    // taken in a hard-interrupt callback; taken elsewhere with interrupts on
    bool in_hardirq = false, irqs_on = false;
};

struct Spinlocks {
    std::map<const void *, std::shared_ptr<Spin>> locks;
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
    Guarded<Spinlocks>::reset();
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
    if (const char *where = atomic_context(); mode != 2 && where)
        bug(std::string("down may sleep, called ") + where);
    if (mode == 1) {
        int err = kstub_core_enter(KSTUB_DOWN_INTERRUPTIBLE);
        if (err)
            return err;
    }
    if (*count <= 0) {
        if (mode == 2)
            return 1;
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

extern "C" {

void kstub_core_spin_init(void *lock) {
    Guarded<Spinlocks>::lock()->locks[lock] = std::make_shared<Spin>();
}

void kstub_core_spin_lock(void *lock, int irqsave) {
    std::shared_ptr<Spin> spin;
    {
        auto s = Guarded<Spinlocks>::lock();
        auto it = s->locks.find(lock);
        if (it == s->locks.end()) {
            bug("spin lock never initialised");
            return;
        }
        spin = it->second;
        if (spin->holder == std::this_thread::get_id()) {
            bug("spin lock taken again by the thread holding it (deadlock)");
            return;
        }
        // An interrupt taking it while its holder runs with interrupts on
        // would spin for ever on that CPU: lockdep's inconsistent state.
        if (in_hardirq)
            spin->in_hardirq = true;
        else if (!irqsave)
            spin->irqs_on = true;
        if (spin->in_hardirq && spin->irqs_on) {
            spin->irqs_on = false;
            bug("spin lock taken in a hard-interrupt callback and elsewhere with interrupts "
                "on");
        }
    }
    spin->mu.lock();
    spin->holder = std::this_thread::get_id();
    spins_held++;
}

void kstub_core_spin_unlock(void *lock) {
    std::shared_ptr<Spin> spin;
    {
        auto s = Guarded<Spinlocks>::lock();
        auto it = s->locks.find(lock);
        if (it == s->locks.end())
            return;
        spin = it->second;
    }
    if (spin->holder != std::this_thread::get_id()) {
        bug("spin unlock by a thread not holding it");
        return;
    }
    spin->holder = std::thread::id();
    spins_held--;
    spin->mu.unlock();
}

} // extern "C"
