/*
 * Host stand-in: the least of the LED class a driver of LEDs meets:
 * registration, the brightness callbacks, unregistration, and a trigger
 * taken away.  kstub.h reads and writes the LEDs as their sysfs files do,
 * and offers one trigger of its own, "timer", which blinks an LED from a
 * timer callback, as the kernel's triggers call brightness_set.
 */
#ifndef KSTUB_LINUX_LEDS_H
#define KSTUB_LINUX_LEDS_H

#include <linux/compiler.h>
#include <linux/mutex.h>
#include <linux/timer.h>
#include <linux/types.h>

struct device;

enum led_brightness {
	LED_OFF = 0,
	LED_ON = 1,
	LED_HALF = 127,
	LED_FULL = 255,
};

/* unregistering leaves the brightness as it is */
#define LED_RETAIN_AT_SHUTDOWN	(1UL << 22)
/* the LED's sysfs files refuse writes */
#define LED_SYSFS_DISABLE	(1UL << 23)

struct led_classdev {
	const char *name;
	unsigned int brightness;	/* as last set, or read back */
	unsigned int max_brightness;	/* 0 becomes LED_FULL at registration */
	unsigned long flags;
	/* must not sleep: triggers call it from timer and softirq context */
	void (*brightness_set)(struct led_classdev *led_cdev,
			       enum led_brightness brightness);
	enum led_brightness (*brightness_get)(struct led_classdev *led_cdev);
	/* a trigger's name, taken up at registration */
	const char *default_trigger;
	/* initialised at registration; held around led_sysfs_disable() */
	struct mutex led_access;

	/* the stand-in's own: its trigger, and the timer that blinks it */
	const char *kstub_trigger;
	struct timer_list kstub_blink;
	int kstub_blink_on;
};

/* may sleep; the trigger named default_trigger is set if the stand-in has it */
int led_classdev_register(struct device *parent, struct led_classdev *led_cdev);
/* removes the trigger (the LED then off), then the LED off unless
 * LED_RETAIN_AT_SHUTDOWN */
void led_classdev_unregister(struct led_classdev *led_cdev);
/* may sleep; a trigger that is set is stopped and the LED switched off */
void led_trigger_remove(struct led_classdev *led_cdev);
/* with led_access held: sets LED_SYSFS_DISABLE */
void led_sysfs_disable(struct led_classdev *led_cdev);

#endif
