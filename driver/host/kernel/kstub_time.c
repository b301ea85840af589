// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * Timers, the kernel-facing half: struct timer_list set up, added and
 * deleted, and its callback run.  The pending timers are kstub_time.cpp's.
 */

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

void kstub_kernel_postpone(void *p, unsigned long ticks)
{
	struct timer_list *timer = p;

	timer->expires += ticks;
}
