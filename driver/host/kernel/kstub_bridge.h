/*
 * Between the stand-in's two halves of each subsystem: kstub_NAME.c (C,
 * knows the kernel's structures, includes only kernel/include) and
 * kstub_NAME.cpp, which keeps the records with the standard library.  Plain
 * types and opaque pointers.
 */
#ifndef KSTUB_BRIDGE_H
#define KSTUB_BRIDGE_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>

#include "kstub.h"

#ifdef __cplusplus
extern "C" {
#endif

/* zeroed; all are freed by kstub_reset() */
void *kstub_core_alloc(size_t size);
void kstub_core_free(void *p);

/* counts a call; returns the error its switch is set to, else 0 */
int kstub_core_enter(enum kstub_call call);
__attribute__((format(printf, 1, 2))) void kstub_core_bug(const char *fmt, ...);
/* for calls that may sleep: a bug when made from a timer callback */
void kstub_core_might_sleep(const char *what);
__attribute__((format(printf, 1, 2))) void kstub_core_trace(const char *fmt, ...);

int kstub_core_region_request(unsigned long long start, unsigned long long n);
void kstub_core_region_release(unsigned long long start, unsigned long long n);

int kstub_core_chrdev_alloc(unsigned int baseminor, unsigned int count,
			    unsigned int *dev);
int kstub_core_chrdev_register(unsigned int from, unsigned int count);
void kstub_core_chrdev_unregister(unsigned int from, unsigned int count);

void kstub_core_cdev_add(void *cdev, unsigned int dev, unsigned int count);
int kstub_core_cdev_del(void *cdev);
void *kstub_core_cdev_lookup(unsigned int dev);

void kstub_core_class_add(void *cls);
int kstub_core_class_del(void *cls);
/* -EEXIST when a node of that name exists */
int kstub_core_device_add(void *dev, void *cls, unsigned int devt,
			  const char *name);
/* the device removed, or NULL */
void *kstub_core_device_remove(void *cls, unsigned int devt);
void *kstub_core_node(const char *name, unsigned int *devt);

void kstub_core_timer_setup(void *timer);
int kstub_core_timer_is_setup(const void *timer);
void kstub_core_timer_add(void *timer, unsigned long expires);
int kstub_core_timer_del(void *timer, int sync);
int kstub_core_timer_pending(const void *timer);
/* provided by kstub_time.c: runs the timer's callback */
void kstub_kernel_fire(void *timer);

/* hrtimers share the pending list with the timers, by address */
void kstub_core_hrtimer_setup(void *timer);
/* queues it to expire at expires_ns, or moves it there when queued */
void kstub_core_hrtimer_add(void *timer, long long expires_ns);
/* dequeues it, then waits for its callback to end; 1 when it was queued
 * or running */
int kstub_core_hrtimer_cancel(void *timer);
int kstub_core_hrtimer_running(const void *timer);
long long kstub_core_now_ns(void);
/* provided by kstub_time.c: runs the callback, 1 when it asks to restart;
 * the expiry it holds */
int kstub_kernel_hrtimer_fire(void *timer);
long long kstub_kernel_hrtimer_expires(void *timer);

/* raw spinlocks, by address */
void kstub_core_spin_init(void *lock);
void kstub_core_spin_lock(void *lock, int irqsave);
void kstub_core_spin_unlock(void *lock);

void kstub_core_sem_init(int *count, int val);
/* mode 0 down, 1 down_interruptible, 2 down_trylock */
int kstub_core_down(int *count, int mode);
void kstub_core_up(int *count);

void kstub_core_gpio_table_add(const void *table);
/* -1 when the table was not added */
int kstub_core_gpio_table_del(const void *table);
/* tables in the order added; NULL past the last */
const void *kstub_core_gpio_table_at(size_t i);
/* 1 when a chip of that label is bound; *ngpio its line count */
int kstub_core_gpio_chip(const char *label, unsigned int *ngpio);
/* takes line hwnum of a bound chip for desc; -EBUSY when held */
int kstub_core_gpio_request(void *desc, const char *chip, unsigned int hwnum,
			    const char *label);
/* -1 when desc holds no line; the line becomes an input */
int kstub_core_gpio_free(void *desc);
/* the chip's own register work: drive the level, then make it an output */
void kstub_core_gpio_output(void *desc, unsigned int hwnum, int value);
void kstub_core_gpio_set(void *desc, unsigned int hwnum, int value);

/* -EEXIST when an LED of that name is registered */
int kstub_core_led_add(void *cdev, const char *name);
/* -1 when cdev is not registered */
int kstub_core_led_del(void *cdev);
int kstub_core_led_registered(const void *cdev);
/* the LED registered under name, or NULL */
void *kstub_core_led_find(const char *name);
/* kstub_led_set_untrigger_delay()'s time */
unsigned long long kstub_core_led_untrigger_delay(void);
/* provided by kstub_leds.c: an LED's sysfs files, on a registered cdev */
int kstub_kernel_led_brightness(void *cdev);
int kstub_kernel_led_max_brightness(void *cdev);
void kstub_kernel_led_set_brightness(void *cdev, unsigned int value);
int kstub_kernel_led_set_trigger(void *cdev, const char *trigger);
const char *kstub_kernel_led_trigger(void *cdev);
const char *kstub_kernel_led_default_trigger(void *cdev);

void kstub_core_file_open(void *file);
int kstub_core_file_close(void *file);

void kstub_core_vformat(char *buf, size_t size, const char *fmt, va_list ap);

/* the module's view of the machine (linux/of.h), kept by kstub_machine.cpp */
bool of_machine_is_compatible(const char *compat);

#ifdef __cplusplus
}
#endif

#endif
