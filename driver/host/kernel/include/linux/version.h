/* Host stand-in: the harness models the 6.1 series. */
#ifndef KSTUB_LINUX_VERSION_H
#define KSTUB_LINUX_VERSION_H

#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + ((c) > 255 ? 255 : (c)))
/* a second build may claim a later series to try the other branches */
#ifndef LINUX_VERSION_CODE
#define LINUX_VERSION_CODE	KERNEL_VERSION(6, 1, 0)
#endif

#endif
