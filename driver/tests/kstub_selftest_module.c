// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * A small "module" for the stand-in's own tests: misuse the real kernel
 * would catch, and timers and a semaphore the tests drive from threads.
 */

#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/hrtimer.h>
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/kernel.h>
#include <linux/leds.h>
#include <linux/semaphore.h>
#include <linux/spinlock.h>
#include <linux/timer.h>
#include <linux/uaccess.h>

#include "kstub.h"
#include "kstub_selftest.h"

static struct timer_list timers[KST_TIMERS];
static int fired[64], nfired;
static void (*hook)(int);
static struct semaphore sem;
static int misuse;
static struct led_classdev led;
static struct hrtimer hrt;
static ktime_t hrt_period;
static int hrt_restarts;
static raw_spinlock_t spin;

/* sleeps: what a brightness_set must not do */
static void kst_led_set(struct led_classdev *cdev, enum led_brightness value)
{
	if (!down_interruptible(&sem))
		up(&sem);
}

static void kst_fire(struct timer_list *t)
{
	// Works only for elements of timers: &timers[2] gives 2.
	int idx = t - timers;
	char c = 0;

	// Runs past the 64th are not recorded, but their hook and misuse still happen.
	if (nfired < (int)ARRAY_SIZE(fired))
		fired[nfired++] = idx;
	if (hook)
		hook(idx);
	switch (misuse) {
	case KST_USER_ACCESS_IN_TIMER:
		if (get_user(c, (const char __user *)&misuse))
			c = 0;
		fired[0] += c;
		break;
	case KST_DOWN_IN_TIMER:
		// Zero means the semaphore was taken, and only then may it be given back.
		if (!down_interruptible(&sem))
			up(&sem);
		break;
	case KST_DEL_SYNC_IN_OWN_CALLBACK:
		del_timer_sync(t);
		break;
	}
}

static enum hrtimer_restart kst_hrtimer_fire(struct hrtimer *t)
{
	unsigned long flags;

	if (nfired < (int)ARRAY_SIZE(fired))
		fired[nfired++] = KST_HRTIMER;
	switch (misuse) {
	case KST_SPIN_IRQS_ON_AND_IN_HARDIRQ:
		raw_spin_lock(&spin);
		raw_spin_unlock(&spin);
		break;
	case KST_HRTIMER_CANCEL_IN_OWN_CALLBACK:
		hrtimer_cancel(t);
		break;
	default:
		raw_spin_lock_irqsave(&spin, flags);
		raw_spin_unlock_irqrestore(&spin, flags);
		break;
	}
	if (hrt_restarts <= 0)
		return HRTIMER_NORESTART;
	hrt_restarts--;
	hrtimer_forward_now(t, hrt_period);
	return HRTIMER_RESTART;
}

void kst_reset(void)
{
	nfired = 0;
	hook = NULL;
	misuse = -1;
	for (int i = 0; i < KST_TIMERS; i++)
		timer_setup(&timers[i], kst_fire, 0);
	raw_spin_lock_init(&spin);
	hrtimer_init(&hrt, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	hrt.function = kst_hrtimer_fire;
}

void kst_hrtimer_start(unsigned long long expires_ns, unsigned long long period_ns,
		       int restarts)
{
	hrt_period = (ktime_t)period_ns;
	hrt_restarts = restarts;
	hrtimer_start(&hrt, (ktime_t)expires_ns, HRTIMER_MODE_ABS_HARD);
}

int kst_hrtimer_cancel(void)
{
	return hrtimer_cancel(&hrt);
}

void kst_set_hook(void (*fn)(int))
{
	hook = fn;
}

void kst_timer_add(int idx, unsigned long expires)
{
	timers[idx].expires = expires;
	add_timer(&timers[idx]);
}

int kst_timer_del_sync(int idx)
{
	return del_timer_sync(&timers[idx]);
}

int kst_fired(int *out, int max)
{
	for (int i = 0; i < nfired && i < max; i++)
		out[i] = fired[i];
	return nfired;
}

void kst_sem_init(int val)
{
	sema_init(&sem, val);
}

int kst_down_interruptible(void)
{
	return down_interruptible(&sem);
}

void kst_up(void)
{
	up(&sem);
}

void kst_store(unsigned int offset, unsigned int value)
{
	void __iomem *base = ioremap(0x20200000, 0xb4);

	writel(value, base + offset);
	iounmap(base);
}

int kst_get_user_byte(const void *uptr, int *out)
{
	// Not zero, so that a test can tell that a faulting get_user cleared it.
	u8 c = 0x55;
	int err = get_user(c, (const u8 __user *)uptr);

	*out = c;
	return err;
}

void kst_misuse(enum kst_case what)
{
	static struct timer_list never_setup;
	static struct cdev cdev;
	unsigned long flags;
	struct class *cls;
	void __iomem *base;

	kst_reset();
	misuse = what;
	switch (what) {
	case KST_ADD_PENDING_TIMER:
		kst_timer_add(0, jiffies + 5);
		kst_timer_add(0, jiffies + 6);
		del_timer(&timers[0]);
		break;
	case KST_ADD_UNSET_TIMER:
		never_setup.expires = jiffies + 1;
		add_timer(&never_setup);
		break;
	case KST_STORE_AFTER_UNMAP:
		base = ioremap(0x20200000, 0xb4);
		iounmap(base);
		writel(1, base + 0x1c);
		break;
	case KST_STORE_OUTSIDE_BLOCK:
		base = ioremap(0x20200000, 0xb4);
		writel(1, base + 0xb4);
		iounmap(base);
		break;
	case KST_USER_ACCESS_IN_TIMER:
	case KST_DOWN_IN_TIMER:
	case KST_DEL_SYNC_IN_OWN_CALLBACK:
		sema_init(&sem, 1);
		kst_timer_add(0, jiffies);
		kstub_run_timers();
		del_timer(&timers[0]);
		break;
	case KST_SEM_TWICE:
		sema_init(&sem, 1);
		if (!down_interruptible(&sem)) {
			if (!down_interruptible(&sem))
				up(&sem);
			up(&sem);
		}
		break;
	case KST_UP_UNHELD:
		sema_init(&sem, 1);
		up(&sem);
		break;
	case KST_RELEASE_UNHELD_REGION:
		release_mem_region(0x20200000, 0xb4);
		break;
	case KST_UNREGISTER_UNKNOWN_CHRDEV:
		unregister_chrdev_region(MKDEV(200, 0), 1);
		break;
	case KST_CDEV_DEL_UNADDED:
		cdev_init(&cdev, NULL);
		cdev_del(&cdev);
		break;
	case KST_CLASS_DESTROY_WITH_DEVICE:
		cls = class_create(NULL, "kst");
		device_create(cls, NULL, MKDEV(200, 0), NULL, "kst%d", 0);
		class_destroy(cls);
		device_destroy(cls, MKDEV(200, 0));
		break;
	case KST_LED_UNREGISTER_TWICE:
	case KST_LED_SLEEPS_IN_TRIGGER:
		sema_init(&sem, 1);
		led.name = "kst:red:test";
		led.brightness_set = kst_led_set;
		led_classdev_register(NULL, &led);
		if (what == KST_LED_SLEEPS_IN_TRIGGER) {
			kstub_led_set_trigger(led.name, "timer");
			kstub_tick(KSTUB_LED_BLINK_JIFFIES);
		} else {
			led_classdev_unregister(&led);
		}
		led_classdev_unregister(&led);
		break;
	case KST_SLEEP_UNDER_SPINLOCK:
		sema_init(&sem, 1);
		raw_spin_lock_irqsave(&spin, flags);
		if (!down_interruptible(&sem))
			up(&sem);
		raw_spin_unlock_irqrestore(&spin, flags);
		break;
	case KST_SPIN_IRQS_ON_AND_IN_HARDIRQ:
		raw_spin_lock(&spin);
		raw_spin_unlock(&spin);
		kst_hrtimer_start(0, 0, 0);
		kstub_run_timers();
		break;
	case KST_HRTIMER_START_SOFT:
		hrtimer_start(&hrt, 0, HRTIMER_MODE_REL_SOFT);
		hrtimer_cancel(&hrt);
		break;
	case KST_HRTIMER_FORWARD_QUEUED:
		kst_hrtimer_start(kstub_now_ns(), 0, 0);
		hrtimer_forward_now(&hrt, 10);
		hrtimer_cancel(&hrt);
		break;
	case KST_HRTIMER_CANCEL_IN_OWN_CALLBACK:
		kst_hrtimer_start(0, 0, 0);
		kstub_run_timers();
		break;
	}
	misuse = -1;
}
