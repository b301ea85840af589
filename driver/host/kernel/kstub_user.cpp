// User memory: copies to and from the caller's buffers, with faults the
// tests place and a record of every access.
#include "kstub_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

using namespace kstub;

namespace {

// Simulates the module's access to user space: gets, puts and copies go through user_copy, which
// copies up to the first faulting byte and returns how many are left. Tests mark faulting ranges
// beforehand, and the first page faults regardless. While recording, an access is logged with
// whether it fell short and whether a semaphore was held.
struct Fault {
    uintptr_t begin, end; // end exclusive
};

struct User {
    std::vector<Fault> faults;
    std::vector<kstub_user_access> accesses;
};

// Saturates in place of wrapping, so a length running past the top of the address space does not
// give an end below a.
uintptr_t end_of(uintptr_t a, size_t n) {
    return a + n < a ? UINTPTR_MAX : a + n;
}

bool user_faults(const User &u, uintptr_t a, size_t n) {
    if (a < 4096)
        return true; // NULL page: never user memory
    uintptr_t end = end_of(a, n);
    for (const Fault &f : u.faults)
        if (a < f.end && f.begin < end)
            return true;
    return false;
}

// One user-memory access; returns the bytes not copied.
size_t user_copy(void *kbuf, const void *ubuf, size_t n, bool to_user) {
    auto u = Guarded<User>::lock();
    if (const char *where = atomic_context())
        bug(std::string("user memory access ") + where);
    auto a = reinterpret_cast<uintptr_t>(ubuf);
    size_t done = 0;
    while (done < n && !user_faults(*u, a + done, 1))
        done++;
    if (recording())
        u->accesses.push_back({ubuf, n, to_user, done<n, semaphores_held()> 0});
    if (to_user)
        std::memcpy(const_cast<void *>(ubuf), kbuf, done);
    else
        std::memcpy(kbuf, ubuf, done);
    return n - done;
}

} // namespace

namespace kstub {

void reset_user() {
    Guarded<User>::reset();
}

} // namespace kstub

extern "C" {

// Ranges add up until cleared; a len of 0 makes an empty range that faults nothing.
void kstub_user_fault(const void *addr, size_t len) {
    auto u = Guarded<User>::lock();
    auto a = reinterpret_cast<uintptr_t>(addr);
    u->faults.push_back({a, end_of(a, len)});
}

void kstub_clear_user_faults(void) {
    auto u = Guarded<User>::lock();
    u->faults.clear();
}

size_t kstub_user_access_count(void) {
    auto u = Guarded<User>::lock();
    return u->accesses.size();
}

size_t kstub_user_accesses(struct kstub_user_access *out, size_t first, size_t max) {
    auto u = Guarded<User>::lock();
    return copy_records(u->accesses, out, first, max);
}

int kstub_get_user(unsigned long long *val, const void *uptr, size_t size) {
    unsigned char bytes[8] = {};
    if (size > sizeof bytes) {
        bug("get_user wider than 8 bytes");
        return -EFAULT;
    }
    int err = user_copy(bytes, uptr, size, false) ? -EFAULT : 0;
    // The last byte is the most significant, as in little-endian memory: bytes 0x34, 0x12 give
    // 0x1234. On a fault v stays 0 and is still stored.
    unsigned long long v = 0;
    if (!err)
        for (size_t i = size; i-- > 0;)
            v = v << 8 | bytes[i];
    *val = v;
    return err;
}

int kstub_put_user(void *uptr, const void *src, size_t size) {
    return user_copy(const_cast<void *>(src), uptr, size, true) ? -EFAULT : 0;
}

unsigned long kstub_copy_from_user(void *to, const void *from, unsigned long n) {
    size_t left = user_copy(to, from, n, false);
    // Zeroes what was not copied, as the kernel does, so no stale bytes remain: with 16 asked and
    // 8 left, bytes 8 to 15 are cleared.
    std::memset(static_cast<char *>(to) + (n - left), 0, left);
    return left;
}

unsigned long kstub_copy_to_user(void *to, const void *from, unsigned long n) {
    return user_copy(const_cast<void *>(from), to, n, true);
}

int kstub_access_ok(const void *addr, unsigned long size) {
    (void)size;
    return addr != nullptr;
}

} // extern "C"
