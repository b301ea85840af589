/*
 * Host stand-in: the tick counter.  The harness sets jiffies and runs
 * expired timers itself.  HZ is the stand-in's, set before a load
 * (kstub_set_hz() in kstub.h), so one build of a module runs at every tick
 * rate.  Like CONFIG_HZ it is an int and no lvalue; unlike it, no constant:
 * neither #if nor a static initializer takes it.
 */
#ifndef KSTUB_LINUX_JIFFIES_H
#define KSTUB_LINUX_JIFFIES_H

#include <linux/types.h>

int kstub_hz(void);
#define HZ kstub_hz()

#define MSEC_PER_SEC	1000L
#define MAX_JIFFY_OFFSET ((long)(~0UL >> 1) >> 1)

extern volatile unsigned long jiffies;

#define time_after(a, b)	((long)((b) - (a)) < 0)
#define time_before(a, b)	time_after(b, a)
#define time_after_eq(a, b)	((long)((a) - (b)) >= 0)
#define time_before_eq(a, b)	time_after_eq(b, a)

/* rounds up: a non-zero time never becomes 0 ticks */
static inline unsigned long msecs_to_jiffies(const unsigned int m)
{
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return ((u64)m * HZ + MSEC_PER_SEC - 1) / MSEC_PER_SEC;
}

static inline unsigned int jiffies_to_msecs(const unsigned long j)
{
	return (unsigned int)((u64)j * MSEC_PER_SEC / HZ);
}

#endif
