// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * One fault planted in tessivo.ko for the checker kernel's positive
 * controls: linked into the module as a constructor, it runs at each load
 * before the module's init.  The build names the fault (PLANT_...); each
 * is one a checker must report.
 */
#include <linux/compiler.h>
#include <linux/jiffies.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/timer.h>

static void *volatile plant_sink;
static volatile int plant_index = 4;

/* kmemleak: a block nothing points to once the load is over */
static void __maybe_unused plant_leak(void)
{
	void *p = kmalloc(96, GFP_KERNEL);

	if (p)
		memset(p, 0x5a, 96);
	plant_sink = p;
	plant_sink = NULL;
}

/* KASAN: a read of a block already freed */
static void __maybe_unused plant_use_after_free(void)
{
	char *p = kmalloc(32, GFP_KERNEL);

	if (!p)
		return;
	kfree(p);
	plant_sink = (void *)(unsigned long)READ_ONCE(p[8]);
}

/* UBSAN: an index one past an array inside a larger object */
static void __maybe_unused plant_bounds(void)
{
	static struct {
		int a[4];
		int after;
	} s;

	s.a[plant_index] = 1;
}

/* atomic-sleep checking: an allocation that may sleep, under a spinlock */
static void __maybe_unused plant_atomic_sleep(void)
{
	static DEFINE_SPINLOCK(lock);

	spin_lock(&lock);
	plant_sink = kmalloc(16, GFP_KERNEL);
	spin_unlock(&lock);
	kfree(plant_sink);
}

/* lockdep: two locks taken in both orders */
static void __maybe_unused plant_lock_order(void)
{
	static DEFINE_SPINLOCK(a);
	static DEFINE_SPINLOCK(b);

	spin_lock(&a);
	spin_lock(&b);
	spin_unlock(&b);
	spin_unlock(&a);
	spin_lock(&b);
	spin_lock(&a);
	spin_unlock(&a);
	spin_unlock(&b);
}

static void __maybe_unused plant_timer_fn(struct timer_list *t)
{
}

/* debug objects: a timer set up again while it is pending */
static void __maybe_unused plant_active_timer(void)
{
	struct timer_list *t = kzalloc(sizeof(*t), GFP_KERNEL);

	if (!t)
		return;
	timer_setup(t, plant_timer_fn, 0);
	mod_timer(t, jiffies + 10 * HZ);
	timer_setup(t, plant_timer_fn, 0);
	del_timer_sync(t);
	kfree(t);
}

static void __attribute__((constructor)) plant(void)
{
#if defined(PLANT_LEAK)
	plant_leak();
#elif defined(PLANT_USE_AFTER_FREE)
	plant_use_after_free();
#elif defined(PLANT_BOUNDS)
	plant_bounds();
#elif defined(PLANT_ATOMIC_SLEEP)
	plant_atomic_sleep();
#elif defined(PLANT_LOCK_ORDER)
	plant_lock_order();
#elif defined(PLANT_ACTIVE_TIMER)
	plant_active_timer();
#else
#error "no PLANT_... named"
#endif
}
