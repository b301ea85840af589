/* Host stand-in: the error numbers the driver and its stand-in use. */
#ifndef KSTUB_LINUX_ERRNO_H
#define KSTUB_LINUX_ERRNO_H

#define EPERM		1
#define ENOENT		2
#define EINTR		4
#define EIO		5
#define ENXIO		6
#define ENOMEM		12
#define EFAULT		14
#define EBUSY		16
#define EEXIST		17
#define ENODEV		19
#define EINVAL		22
#define ENOSPC		28

/* never seen by user space: the system call is restarted */
#define ERESTARTSYS	512
/* a resource a driver needs is not there yet */
#define EPROBE_DEFER	517

#endif
