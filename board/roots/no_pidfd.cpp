// Preloaded in the armel root: waitid(P_PIDFD) reports EINVAL, as on a
// kernel without pidfds.
//
// qemu-arm 7.2 passes waitid(2) through to the host's kernel, which knows
// P_PIDFD, but refuses clone(2) with CLONE_PIDFD (EINVAL). Qt's QProcess
// probes the first and then needs the second, so every start failed there
// ("fork failure"). Told there are no pidfds, Qt forks the classic way.
#include <dlfcn.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdarg>

namespace {
constexpr long kPidfd = 3; // P_PIDFD
using Syscall = long (*)(long, ...);
Syscall next;
__attribute__((constructor)) void find_next() {
    next = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
}
} // namespace

// Six words, whatever the call, as glibc's own syscall() takes them.
extern "C" long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long &v : a)
        v = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_waitid && a[0] == kPidfd) {
        errno = EINVAL;
        return -1;
    }
    if (!next)
        find_next();
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
