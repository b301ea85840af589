/*
 * Host stand-in: time in nanoseconds.  ktime_get() reads the stand-in's
 * clock, which the harness moves (kstub_advance_ns() in kstub.h).
 */
#ifndef KSTUB_LINUX_KTIME_H
#define KSTUB_LINUX_KTIME_H

#include <linux/types.h>

typedef s64 ktime_t;

#define NSEC_PER_MSEC	1000000L
#define NSEC_PER_SEC	1000000000L

static inline ktime_t ms_to_ktime(u64 ms)
{
	return (ktime_t)(ms * NSEC_PER_MSEC);
}

#define ktime_add(a, b)	((a) + (b))

static inline s64 ktime_to_ns(ktime_t kt)
{
	return kt;
}

ktime_t ktime_get(void);

#endif
