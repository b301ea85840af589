// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * The LED class, the kernel-facing half: what an LED's sysfs files and its
 * one trigger do to struct led_classdev.  Which LEDs are registered is
 * kstub_leds.cpp's.
 */

#include <linux/kernel.h>
#include <linux/leds.h>
#include <linux/string.h>
#include <linux/timer.h>

#include "kstub_bridge.h"

static const char kstub_led_timer[] = "timer";

/* as the kernel's led_set_brightness: capped, kept, handed to the driver */
static void kstub_led_set(struct led_classdev *cdev, unsigned int value)
{
	cdev->brightness = min(value, cdev->max_brightness);
	cdev->brightness_set(cdev, cdev->brightness);
}

static void kstub_led_blink(struct timer_list *t)
{
	struct led_classdev *cdev = from_timer(cdev, t, kstub_blink);

	cdev->kstub_blink_on = !cdev->kstub_blink_on;
	kstub_led_set(cdev, cdev->kstub_blink_on ? cdev->max_brightness : 0);
	mod_timer(&cdev->kstub_blink, jiffies + KSTUB_LED_BLINK_JIFFIES);
}

/* the trigger stopped, then the LED off, as the kernel's led_trigger_set */
static void kstub_led_untrigger(struct led_classdev *cdev)
{
	unsigned long long delay = kstub_core_led_untrigger_delay();

	if (!cdev->kstub_trigger)
		return;
	del_timer_sync(&cdev->kstub_blink);
	cdev->kstub_trigger = NULL;
	kstub_led_set(cdev, LED_OFF);
	if (delay)
		kstub_advance_ns(delay);
}

static void kstub_led_trigger_timer(struct led_classdev *cdev)
{
	cdev->kstub_trigger = kstub_led_timer;
	cdev->kstub_blink_on = 1;
	kstub_led_set(cdev, cdev->max_brightness);
	timer_setup(&cdev->kstub_blink, kstub_led_blink, 0);
	mod_timer(&cdev->kstub_blink, jiffies + KSTUB_LED_BLINK_JIFFIES);
}

int led_classdev_register(struct device *parent, struct led_classdev *led_cdev)
{
	int err = kstub_core_enter(KSTUB_LED_CLASSDEV_REGISTER);

	kstub_core_trace("led_classdev_register %s",
			 led_cdev->name ? led_cdev->name : "(null)");
	kstub_core_might_sleep("led_classdev_register");
	(void)parent;
	if (err)
		return err;
	if (!led_cdev->name || !led_cdev->brightness_set) {
		kstub_core_bug("led_classdev_register without a name or brightness_set");
		return -EINVAL;
	}
	err = kstub_core_led_add(led_cdev, led_cdev->name);
	if (err)
		return err;
	mutex_init(&led_cdev->led_access);
	if (!led_cdev->max_brightness)
		led_cdev->max_brightness = LED_FULL;
	if (led_cdev->brightness_get)
		led_cdev->brightness = led_cdev->brightness_get(led_cdev);
	led_cdev->kstub_trigger = NULL;
	if (led_cdev->default_trigger &&
	    !strcmp(led_cdev->default_trigger, kstub_led_timer))
		kstub_led_trigger_timer(led_cdev);
	return 0;
}

/*
 * The trace line and checks of a call on an LED, 0 when it is not
 * registered: the kernel ignores an LED never registered and breaks on one
 * unregistered already; either is a slip of the driver's, so a bug here.
 */
static int kstub_led_enter(const char *call, struct led_classdev *led_cdev)
{
	kstub_core_trace("%s %s", call,
			 led_cdev->name ? led_cdev->name : "(null)");
	kstub_core_might_sleep(call);
	if (kstub_core_led_registered(led_cdev))
		return 1;
	kstub_core_bug("%s of an LED not registered", call);
	return 0;
}

void led_classdev_unregister(struct led_classdev *led_cdev)
{
	if (!kstub_led_enter("led_classdev_unregister", led_cdev))
		return;
	kstub_led_untrigger(led_cdev);
	if (!(led_cdev->flags & LED_RETAIN_AT_SHUTDOWN))
		kstub_led_set(led_cdev, LED_OFF);
	kstub_core_led_del(led_cdev);
}

void led_trigger_remove(struct led_classdev *led_cdev)
{
	if (kstub_led_enter("led_trigger_remove", led_cdev))
		kstub_led_untrigger(led_cdev);
}

void led_sysfs_disable(struct led_classdev *led_cdev)
{
	if (!led_cdev->led_access.kstub_held)
		kstub_core_bug("led_sysfs_disable without led_access held");
	led_cdev->flags |= LED_SYSFS_DISABLE;
}

int kstub_kernel_led_brightness(void *p)
{
	struct led_classdev *cdev = p;

	if (cdev->brightness_get)
		cdev->brightness = cdev->brightness_get(cdev);
	return cdev->brightness;
}

int kstub_kernel_led_max_brightness(void *p)
{
	return ((struct led_classdev *)p)->max_brightness;
}

void kstub_kernel_led_set_brightness(void *p, unsigned int value)
{
	struct led_classdev *cdev = p;

	if (value == LED_OFF)
		kstub_led_untrigger(cdev);
	kstub_led_set(cdev, value);
}

int kstub_kernel_led_set_trigger(void *p, const char *trigger)
{
	struct led_classdev *cdev = p;

	if (!strcmp(trigger, "none")) {
		kstub_led_untrigger(cdev);
		return 0;
	}
	if (strcmp(trigger, kstub_led_timer))
		return -EINVAL;
	kstub_led_untrigger(cdev);
	kstub_led_trigger_timer(cdev);
	return 0;
}

const char *kstub_kernel_led_trigger(void *p)
{
	const struct led_classdev *cdev = p;

	return cdev->kstub_trigger ? cdev->kstub_trigger : "none";
}

const char *kstub_kernel_led_default_trigger(void *p)
{
	return ((const struct led_classdev *)p)->default_trigger;
}
