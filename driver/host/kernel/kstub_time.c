// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * Timers, the kernel-facing half: struct timer_list and struct hrtimer set
 * up, added and deleted, and their callbacks run.  The pending timers and
 * the clocks are kstub_time.cpp's.
 */

#include <linux/hrtimer.h>
#include <linux/kernel.h>
#include <linux/timer.h>

#include "kstub_bridge.h"

// Fills in and reads the module's struct timer_list, handing its address as an opaque pointer to
// the core functions that keep the pending list. timer_setup stamps this mark and registers the
// timer, and add_timer refuses one without it. When a timer comes due, the core calls back through
// kstub_kernel_fire.
#define KSTUB_TIMER_SETUP	0x74696d72	/* "timr" */

void timer_setup(struct timer_list *timer,
		 void (*callback)(struct timer_list *), unsigned int flags)
{
	kstub_core_trace("timer_setup");
	timer->function = callback;
	timer->flags = flags;
	timer->kstub_setup = KSTUB_TIMER_SETUP;
	kstub_core_timer_setup(timer);
}

void add_timer(struct timer_list *timer)
{
	kstub_core_trace("add_timer");
	if (timer->kstub_setup != KSTUB_TIMER_SETUP || !timer->function) {
		kstub_core_bug("add_timer of a timer never set up");
		return;
	}
	kstub_core_timer_add(timer, timer->expires);
}

int mod_timer(struct timer_list *timer, unsigned long expires)
{
	// Taken out of the pending list first, since the core refuses to add a timer already there.
	// The result tells the caller whether it was pending.
	int was = kstub_core_timer_del(timer, 0);

	kstub_core_trace("mod_timer");
	timer->expires = expires;
	add_timer(timer);
	return was;
}

int timer_pending(const struct timer_list *timer)
{
	return kstub_core_timer_pending(timer);
}

int del_timer(struct timer_list *timer)
{
	kstub_core_trace("del_timer");
	return kstub_core_timer_del(timer, 0);
}

int del_timer_sync(struct timer_list *timer)
{
	kstub_core_trace("del_timer_sync");
	return kstub_core_timer_del(timer, 1);
}

void kstub_kernel_fire(void *p)
{
	struct timer_list *timer = p;

	timer->function(timer);
}

/* ---- high-resolution timers ------------------------------------------- */

#define KSTUB_HRTIMER_SETUP	0x68727472	/* "hrtr" */

ktime_t ktime_get(void)
{
	return (ktime_t)kstub_core_now_ns();
}

static bool hrtimer_set_up(const struct hrtimer *timer, const char *call)
{
	if (timer->kstub_setup == KSTUB_HRTIMER_SETUP)
		return true;
	kstub_core_bug("%s of an hrtimer never initialised", call);
	return false;
}

void hrtimer_init(struct hrtimer *timer, clockid_t which_clock,
		  enum hrtimer_mode mode)
{
	kstub_core_trace("hrtimer_init%s", mode & HRTIMER_MODE_HARD ? " hard" : "");
	if (which_clock != CLOCK_MONOTONIC)
		kstub_core_bug("hrtimer_init on a clock the stand-in has not");
	timer->expires = 0;
	timer->function = NULL;
	timer->mode = mode;
	timer->kstub_setup = KSTUB_HRTIMER_SETUP;
	kstub_core_hrtimer_setup(timer);
}

void hrtimer_start(struct hrtimer *timer, ktime_t tim,
		   const enum hrtimer_mode mode)
{
	kstub_core_trace("hrtimer_start");
	if (!hrtimer_set_up(timer, "hrtimer_start"))
		return;
	if (!timer->function)
		kstub_core_bug("hrtimer_start of an hrtimer without a function");
	/* the kernel warns when a start's expiry kind is not the timer's own */
	if ((mode & (HRTIMER_MODE_SOFT | HRTIMER_MODE_HARD)) !=
	    (timer->mode & (HRTIMER_MODE_SOFT | HRTIMER_MODE_HARD)))
		kstub_core_bug("hrtimer_start in another expiry mode than initialised");
	timer->expires = mode & HRTIMER_MODE_REL ? ktime_get() + tim : tim;
	kstub_core_hrtimer_add(timer, timer->expires);
}

int hrtimer_cancel(struct hrtimer *timer)
{
	kstub_core_trace("hrtimer_cancel");
	if (!hrtimer_set_up(timer, "hrtimer_cancel"))
		return 0;
	return kstub_core_hrtimer_cancel(timer);
}

bool hrtimer_active(const struct hrtimer *timer)
{
	return kstub_core_timer_pending(timer) || kstub_core_hrtimer_running(timer);
}

bool hrtimer_is_queued(const struct hrtimer *timer)
{
	return kstub_core_timer_pending(timer);
}

u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
	ktime_t delta = now - timer->expires;
	u64 overruns;

	if (delta < 0)
		return 0;
	if (kstub_core_timer_pending(timer)) {
		kstub_core_bug("hrtimer_forward of a queued hrtimer");
		return 0;
	}
	if (interval <= 0) {
		kstub_core_bug("hrtimer_forward by %lld ns", (long long)interval);
		return 0;
	}
	overruns = (u64)(delta / interval) + 1;
	timer->expires += (ktime_t)overruns * interval;
	return overruns;
}

int kstub_kernel_hrtimer_fire(void *p)
{
	struct hrtimer *timer = p;

	return timer->function(timer) == HRTIMER_RESTART;
}

long long kstub_kernel_hrtimer_expires(void *p)
{
	const struct hrtimer *timer = p;

	return timer->expires;
}
