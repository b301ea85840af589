/*
 * Host stand-in: the error numbers, from the system's uapi <asm/errno.h>,
 * where the kernel's come from and the C library's <errno.h> takes them:
 * the C halves, the module and the C++ halves' <cerrno> share one source.
 * The numbers user space never sees are the kernel's alone.
 */
#ifndef KSTUB_LINUX_ERRNO_H
#define KSTUB_LINUX_ERRNO_H

#include <asm/errno.h>

/* never seen by user space: the system call is restarted */
#define ERESTARTSYS	512
/* a resource a driver needs is not there yet */
#define EPROBE_DEFER	517

#endif
