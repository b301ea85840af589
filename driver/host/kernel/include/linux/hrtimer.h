/*
 * Host stand-in: high-resolution timers on the stand-in's nanosecond
 * clock.  A timer runs only when the harness runs the timers (kstub.h)
 * with the clock at or past its expiry, as a hard-interrupt callback: no
 * sleeping there, and only raw spinlocks.
 */
#ifndef KSTUB_LINUX_HRTIMER_H
#define KSTUB_LINUX_HRTIMER_H

#include <linux/ktime.h>
#include <linux/types.h>

typedef int clockid_t;
#define CLOCK_MONOTONIC		1

enum hrtimer_mode {
	HRTIMER_MODE_ABS	= 0x00,
	HRTIMER_MODE_REL	= 0x01,
	HRTIMER_MODE_PINNED	= 0x02,
	HRTIMER_MODE_SOFT	= 0x04,
	HRTIMER_MODE_HARD	= 0x08,

	HRTIMER_MODE_ABS_SOFT	= HRTIMER_MODE_ABS | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_REL_SOFT	= HRTIMER_MODE_REL | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_ABS_HARD	= HRTIMER_MODE_ABS | HRTIMER_MODE_HARD,
	HRTIMER_MODE_REL_HARD	= HRTIMER_MODE_REL | HRTIMER_MODE_HARD,
};

enum hrtimer_restart {
	HRTIMER_NORESTART,
	HRTIMER_RESTART,
};

struct hrtimer {
	ktime_t expires;
	enum hrtimer_restart (*function)(struct hrtimer *);
	u32 mode;		/* as initialised */
	u32 kstub_setup;	/* set by hrtimer_init, checked by the others */
};

/* hrtimer_setup() takes its place from 6.13 on */
void hrtimer_init(struct hrtimer *timer, clockid_t which_clock,
		  enum hrtimer_mode mode);
/* (re)queues it; the mode's soft or hard expiry must be the initialised one */
void hrtimer_start(struct hrtimer *timer, ktime_t tim,
		   const enum hrtimer_mode mode);
/* dequeues it and waits for a run of the callback in progress; 1 when it
 * was queued or running */
int hrtimer_cancel(struct hrtimer *timer);
/* queued, or its callback running */
bool hrtimer_active(const struct hrtimer *timer);
bool hrtimer_is_queued(const struct hrtimer *timer);

/* Moves the expiry on by whole intervals past now; the overruns, 0 when
 * it lies after now already.  Only on a timer that is not queued. */
u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval);

static inline u64 hrtimer_forward_now(struct hrtimer *timer, ktime_t interval)
{
	return hrtimer_forward(timer, ktime_get(), interval);
}

static inline ktime_t hrtimer_get_expires(const struct hrtimer *timer)
{
	return timer->expires;
}

#endif
