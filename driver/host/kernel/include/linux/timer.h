/*
 * Host stand-in: kernel timers.  A timer runs only when the harness calls
 * kstub_run_timers() (see kstub.h) with jiffies at or past its expiry.
 */
#ifndef KSTUB_LINUX_TIMER_H
#define KSTUB_LINUX_TIMER_H

#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/types.h>

struct timer_list {
	unsigned long expires;
	void (*function)(struct timer_list *);
	u32 flags;
	u32 kstub_setup;	/* set by timer_setup, checked by add_timer */
};

void timer_setup(struct timer_list *timer,
		 void (*callback)(struct timer_list *), unsigned int flags);

#define from_timer(var, callback_timer, timer_fieldname)		\
	container_of(callback_timer, __typeof__(*var), timer_fieldname)

/* adding a timer that is already pending is a kernel BUG */
void add_timer(struct timer_list *timer);
int mod_timer(struct timer_list *timer, unsigned long expires);
int timer_pending(const struct timer_list *timer);
int del_timer(struct timer_list *timer);
/* also waits for a run of the callback in progress on another thread */
int del_timer_sync(struct timer_list *timer);

static inline int timer_delete(struct timer_list *timer)
{
	return del_timer(timer);
}

static inline int timer_delete_sync(struct timer_list *timer)
{
	return del_timer_sync(timer);
}

#endif
