// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * Kernel-facing half of the stand-in: the calls whose arguments are kernel
 * structures.  Built against kernel/include only (no C library headers: the
 * kernel's dev_t and loff_t would clash); the records are kept by the C++ files.
 */

#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/gpio/consumer.h>
#include <linux/gpio/machine.h>
#include <linux/ioport.h>
#include <linux/kernel.h>
#include <linux/leds.h>
#include <linux/moduleparam.h>
#include <linux/semaphore.h>
#include <linux/timer.h>

#include "kstub_bridge.h"

// Gives a driver the kernel calls it links against, for memory regions, parameters, character
// devices, timers, GPIO lines, LEDs and semaphores, plus entry points that play the kernel's part,
// such as opening a node, firing a timer or setting an LED. Fields of kernel structs are handled
// here, while the lists and counts live behind the kstub_core_ calls, which take the structs as
// plain pointers. Calls that can be made to fail ask kstub_core_enter for an error. The LED blink
// trigger is built on the timer calls here, so it is traced like a module's own timer.
_Static_assert(ERESTARTSYS == KSTUB_ERESTARTSYS, "kstub.h exports ERESTARTSYS");

#define KSTUB_TIMER_SETUP	0x74696d72	/* "timr" */

/* ---- memory regions ---------------------------------------------------- */

struct resource *request_mem_region(resource_size_t start, resource_size_t n,
				    const char *name)
{
	struct resource *res;

	kstub_core_trace("request_mem_region");
	kstub_core_might_sleep("request_mem_region");
	// This refusal and a region that cannot be had look alike to the caller: both give NULL, with
	// no error code.
	if (kstub_core_enter(KSTUB_REQUEST_MEM_REGION))
		return NULL;
	if (kstub_core_region_request(start, n))
		return NULL;
	res = kstub_core_alloc(sizeof(*res));
	res->start = start;
	// The end is inclusive: start 0x1000 with n 0x100 ends at 0x10ff.
	res->end = start + n - 1;
	res->name = name;
	res->flags = IORESOURCE_MEM;
	return res;
}

void release_mem_region(resource_size_t start, resource_size_t n)
{
	kstub_core_trace("release_mem_region");
	kstub_core_region_release(start, n);
}

/* ---- module parameters -------------------------------------------------- */

/* as kstrtouint(val, 0, ...): decimal, 0x hex or 0 octal, a line feed at the end */
int kstub_param_set_uint(const char *val, void *arg)
{
	// Wider than the result, so that a step past 32 bits can be seen: v is at most 0xffffffff
	// before a digit is added, and that times 16 plus 15 still fits.
	unsigned long long v = 0;
	unsigned int base = 10, digit;
	const char *p = val;

	// 0x1f is read as 31 and 017 as 15. A lone 0 has nothing after it, so it stays decimal and
	// gives 0.
	if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
		base = 16;
		p += 2;
	} else if (p[0] == '0' && p[1]) {
		base = 8;
		p++;
	}
	// An empty string or a bare 0x has no digits, and is an error rather than 0.
	if (!*p || *p == '\n')
		return -EINVAL;
	for (; *p && *p != '\n'; p++) {
		if (*p >= '0' && *p <= '9')
			digit = *p - '0';
		else if (*p >= 'a' && *p <= 'f')
			digit = *p - 'a' + 10;
		else if (*p >= 'A' && *p <= 'F')
			digit = *p - 'A' + 10;
		else
			return -EINVAL;
		// Letters are decoded whatever the base, so this is what turns down 1a in decimal and 08
		// in octal.
		if (digit >= base)
			return -EINVAL;
		v = v * base + digit;
		if (v > 0xffffffffull)
			return -EINVAL;
	}
	// Nothing may follow the line feed. The parameter is written after this last check, so a
	// rejected value leaves it unchanged.
	if (p[0] == '\n' && p[1])
		return -EINVAL;
	*(unsigned int *)arg = (unsigned int)v;
	return 0;
}

/* ---- character-device numbers and cdevs ------------------------------- */

int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count,
			const char *name)
{
	int err = kstub_core_enter(KSTUB_ALLOC_CHRDEV_REGION);

	kstub_core_trace("alloc_chrdev_region");
	kstub_core_might_sleep("alloc_chrdev_region");
	(void)name;
	if (err)
		return err;
	// The name plays no part: ranges are recorded by number alone, and the first number of the
	// range comes back through dev.
	return kstub_core_chrdev_alloc(baseminor, count, dev);
}

int register_chrdev_region(dev_t from, unsigned int count, const char *name)
{
	(void)name;
	return kstub_core_chrdev_register(from, count);
}

void unregister_chrdev_region(dev_t from, unsigned int count)
{
	kstub_core_trace("unregister_chrdev_region");
	kstub_core_chrdev_unregister(from, count);
}

// Has to come before cdev_add, which reports a cdev whose ops is NULL; calling it later would wipe
// the range cdev_add stored.
void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
	kstub_core_trace("cdev_init");
	cdev->owner = NULL;
	cdev->dev = 0;
	cdev->count = 0;
	cdev->ops = fops;
}

int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count)
{
	int err = kstub_core_enter(KSTUB_CDEV_ADD);

	kstub_core_trace("cdev_add");
	kstub_core_might_sleep("cdev_add");
	if (err)
		return err;
	if (!cdev->ops)
		kstub_core_bug("cdev_add of a cdev without operations");
	cdev->dev = dev;
	cdev->count = count;
	kstub_core_cdev_add(cdev, dev, count);
	return 0;
}

void cdev_del(struct cdev *cdev)
{
	kstub_core_trace("cdev_del");
	kstub_core_cdev_del(cdev);
}

/* ---- classes and devices ---------------------------------------------- */

struct class *kstub_class_create(struct module *owner, const char *name)
{
	struct class *cls;
	int err = kstub_core_enter(KSTUB_CLASS_CREATE);

	kstub_core_trace("class_create");
	kstub_core_might_sleep("class_create");
	if (err)
		return ERR_PTR(err);
	cls = kstub_core_alloc(sizeof(*cls));
	cls->name = name;
	cls->owner = owner;
	kstub_core_class_add(cls);
	return cls;
}

/* the 6.4 form, for a module built as for a later series */
#undef class_create
struct class *class_create(const char *name);
// Passes no owner. The #undef keeps a macro of the same name from expanding in this definition.
struct class *class_create(const char *name)
{
	return kstub_class_create(NULL, name);
}

void class_destroy(struct class *cls)
{
	kstub_core_trace("class_destroy");
	if (IS_ERR_OR_NULL(cls))
		return;
	if (!kstub_core_class_del(cls))
		kstub_core_free(cls);
}

struct device *device_create(struct class *cls, struct device *parent,
			     dev_t devt, void *drvdata, const char *fmt, ...)
{
	struct device *dev;
	va_list ap;
	int err = kstub_core_enter(KSTUB_DEVICE_CREATE);

	kstub_core_trace("device_create");
	kstub_core_might_sleep("device_create");
	if (err)
		return ERR_PTR(err);
	// Catches the error pointer of a failed class_create passed on unchecked, as well as NULL.
	if (IS_ERR_OR_NULL(cls)) {
		kstub_core_bug("device_create without a class");
		return ERR_PTR(-EINVAL);
	}
	dev = kstub_core_alloc(sizeof(*dev));
	dev->devt = devt;
	dev->class = cls;
	dev->parent = parent;
	dev->driver_data = drvdata;
	va_start(ap, fmt);
	kstub_core_vformat(dev->name, sizeof(dev->name), fmt, ap);
	va_end(ap);
	err = kstub_core_device_add(dev, cls, devt, dev->name);
	// A refused device is in no list, so it has to be freed here; an accepted one is freed by
	// device_destroy, which gets the pointer back from the record.
	if (err) {
		kstub_core_free(dev);
		return ERR_PTR(err);
	}
	return dev;
}

void device_destroy(struct class *cls, dev_t devt)
{
	kstub_core_trace("device_destroy");
	kstub_core_free(kstub_core_device_remove(cls, devt));
}

/* ---- timers ------------------------------------------------------------ */

void timer_setup(struct timer_list *timer,
		 void (*callback)(struct timer_list *), unsigned int flags)
{
	kstub_core_trace("timer_setup");
	timer->function = callback;
	timer->flags = flags;
	// The mark add_timer looks for, to tell a timer that was set up from one whose memory was
	// merely zeroed.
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
	// Taken off before it is added again, and the result of that is what the caller gets. The new
	// expiry must be stored before add_timer, which reads it from the struct; the trace shows both
	// calls.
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
	// The 1 asks for the synchronous form; del_timer and mod_timer pass 0.
	return kstub_core_timer_del(timer, 1);
}

void kstub_kernel_fire(void *p)
{
	struct timer_list *timer = p;

	// The records know a timer as an untyped pointer, so the call through its function pointer is
	// made here. The callback may arm the same timer again, as kstub_led_blink does.
	timer->function(timer);
}

void kstub_kernel_postpone(void *p, unsigned long ticks)
{
	struct timer_list *timer = p;

	// Moves the expiry that the struct shows; no record is touched from here.
	timer->expires += ticks;
}

/* ---- GPIO library ------------------------------------------------------ */

struct gpio_desc {
	unsigned int hwnum;
	int active_low;
};

static int kstub_streq(const char *a, const char *b)
{
	// Stops at the first difference or at the end of a, so the last comparison holds just when
	// both strings ended together: gpio against gpio1 stops at NUL against 1 and gives 0. Neither
	// pointer may be NULL.
	while (*a && *a == *b) {
		a++;
		b++;
	}
	return *a == *b;
}

void gpiod_add_lookup_table(struct gpiod_lookup_table *table)
{
	kstub_core_trace("gpiod_add_lookup_table");
	kstub_core_gpio_table_add(table);
}

void gpiod_remove_lookup_table(struct gpiod_lookup_table *table)
{
	kstub_core_trace("gpiod_remove_lookup_table");
	if (table && kstub_core_gpio_table_del(table))
		kstub_core_bug("gpiod_remove_lookup_table of a table not added");
}

/* the first table for the device; a NULL dev_id matches lookups without one */
static const struct gpiod_lookup_table *kstub_gpio_table(const char *dev_id)
{
	const struct gpiod_lookup_table *t;
	size_t i;

	for (i = 0; (t = kstub_core_gpio_table_at(i)); i++) {
		if (t->dev_id && dev_id ? kstub_streq(t->dev_id, dev_id)
					: t->dev_id == dev_id)
			return t;
	}
	return NULL;
}

// The refusals have an order: no table or no entry is -ENOENT, a chip not bound yet is
// -EPROBE_DEFER so that the driver can be tried again later, and a number beyond the chip is
// -EINVAL. kstub_core_enter is asked after these, so a forced failure meets requests that would
// otherwise resolve.
struct gpio_desc *gpiod_get_index(struct device *dev, const char *con_id,
				  unsigned int idx, enum gpiod_flags flags)
{
	const struct gpiod_lookup_table *table;
	const struct gpiod_lookup *p;
	struct gpio_desc *desc;
	unsigned int ngpio;
	int err;

	kstub_core_trace("gpiod_get_index");
	kstub_core_might_sleep("gpiod_get_index");
	table = kstub_gpio_table(dev ? dev->name : NULL);
	if (!table)
		return ERR_PTR(-ENOENT);
	for (p = table->table; p->key; p++) {
		if (p->idx != idx)
			continue;
		// An entry that names a con_id is passed over when the request has none; an entry without
		// one takes any request for its idx.
		if (p->con_id && (!con_id || !kstub_streq(p->con_id, con_id)))
			continue;
		break;
	}
	if (!p->key)
		return ERR_PTR(-ENOENT);
	if (!kstub_core_gpio_chip(p->key, &ngpio))
		return ERR_PTR(-EPROBE_DEFER);
	// With ngpio 54 the last number accepted is 53.
	if (p->chip_hwnum >= ngpio)
		return ERR_PTR(-EINVAL);
	err = kstub_core_enter(KSTUB_GPIOD_GET);
	if (err)
		return ERR_PTR(err);

	desc = kstub_core_alloc(sizeof(*desc));
	desc->hwnum = p->chip_hwnum;
	desc->active_low = (p->flags & GPIO_ACTIVE_LOW) != 0;
	// The line is labelled with con_id, else the device's name, else a question mark. If another
	// consumer has the line, the descriptor is freed and the error returned.
	err = kstub_core_gpio_request(desc, p->key, desc->hwnum,
				      con_id ? con_id : dev ? dev->name : "?");
	if (err) {
		kstub_core_free(desc);
		return ERR_PTR(err);
	}
	// Just the output flags lead to a chip call. The first level is logical too: GPIOD_OUT_HIGH on
	// an active-low line gives 1 ^ 1, so it starts at 0.
	if ((flags & GPIOD_FLAGS_BIT_DIR_SET) && (flags & GPIOD_FLAGS_BIT_DIR_OUT))
		kstub_core_gpio_output(desc, desc->hwnum,
				       !!(flags & GPIOD_FLAGS_BIT_DIR_VAL) ^
					       desc->active_low);
	return desc;
}

void gpiod_put(struct gpio_desc *desc)
{
	kstub_core_trace("gpiod_put");
	if (!desc)
		return;
	// The record goes before the memory, and a descriptor not on record is reported and left
	// alone.
	if (kstub_core_gpio_free(desc)) {
		kstub_core_bug("gpiod_put of a line not held");
		return;
	}
	kstub_core_free(desc);
}

void gpiod_set_value(struct gpio_desc *desc, int value)
{
	if (IS_ERR_OR_NULL(desc)) {
		kstub_core_bug("gpiod_set_value without a line");
		return;
	}
	// Any nonzero value counts as 1: value 5 on an active-low line becomes 1 ^ 1, so 0 is driven.
	kstub_core_gpio_set(desc, desc->hwnum, !!value ^ desc->active_low);
}

int gpiod_cansleep(const struct gpio_desc *desc)
{
	return 0;
}

/* ---- LED class --------------------------------------------------------- */

static const char kstub_led_timer[] = "timer";

/* as the kernel's led_set_brightness: capped, kept, handed to the driver */
static void kstub_led_set(struct led_classdev *cdev, unsigned int value)
{
	// Stored before the driver is called, so brightness_set finds the capped value in the struct
	// as well: 300 against a maximum of 255 becomes 255.
	cdev->brightness = min(value, cdev->max_brightness);
	cdev->brightness_set(cdev, cdev->brightness);
}

static void kstub_led_blink(struct timer_list *t)
{
	// The timer is a field of the LED struct, so the LED is found by stepping back from the
	// timer's address.
	struct led_classdev *cdev = from_timer(cdev, t, kstub_blink);

	cdev->kstub_blink_on = !cdev->kstub_blink_on;
	kstub_led_set(cdev, cdev->kstub_blink_on ? cdev->max_brightness : 0);
	// A timer runs once for each arming, so each run arms the next until kstub_led_untrigger
	// removes it.
	mod_timer(&cdev->kstub_blink, jiffies + KSTUB_LED_BLINK_JIFFIES);
}

/* the trigger stopped, then the LED off, as the kernel's led_trigger_set */
static void kstub_led_untrigger(struct led_classdev *cdev)
{
	if (!cdev->kstub_trigger)
		return;
	// The timer must be stopped before the LED goes off, or a blink still due could light it
	// again. An LED without a trigger has returned above with its brightness untouched.
	del_timer_sync(&cdev->kstub_blink);
	cdev->kstub_trigger = NULL;
	kstub_led_set(cdev, LED_OFF);
}

static void kstub_led_trigger_timer(struct led_classdev *cdev)
{
	// Any earlier trigger must be stopped by now, because timer_setup writes over the timer's
	// fields. The LED starts lit with kstub_blink_on at 1, so the first blink turns it off.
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
	// Comes before any of the driver's callbacks; if the LED is refused, none of them has run.
	err = kstub_core_led_add(led_cdev, led_cdev->name);
	if (err)
		return err;
	// Settled before a default trigger starts, since that lights the LED at this value and 0 would
	// blink between off and off.
	if (!led_cdev->max_brightness)
		led_cdev->max_brightness = LED_FULL;
	if (led_cdev->brightness_get)
		led_cdev->brightness = led_cdev->brightness_get(led_cdev);
	led_cdev->kstub_trigger = NULL;
	// A default trigger of another name is passed over, and the LED still registers.
	if (led_cdev->default_trigger &&
	    kstub_streq(led_cdev->default_trigger, kstub_led_timer))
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
	// Switches the LED off itself if a trigger was set, so LED_RETAIN_AT_SHUTDOWN keeps the
	// brightness just for an LED without one.
	kstub_led_untrigger(led_cdev);
	if (!(led_cdev->flags & LED_RETAIN_AT_SHUTDOWN))
		kstub_led_set(led_cdev, LED_OFF);
	// Last, so that the brightness_set calls above run while the LED still counts as registered.
	kstub_core_led_del(led_cdev);
}

void led_trigger_remove(struct led_classdev *led_cdev)
{
	if (kstub_led_enter("led_trigger_remove", led_cdev))
		kstub_led_untrigger(led_cdev);
}

int kstub_kernel_led_brightness(void *p)
{
	struct led_classdev *cdev = p;

	// A driver that can read its LED refreshes the stored value; otherwise the last one set is
	// returned.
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

	// Zero ends the blinking too. Any other value leaves a trigger running, and its next blink
	// replaces the value with the maximum or 0.
	if (value == LED_OFF)
		kstub_led_untrigger(cdev);
	kstub_led_set(cdev, value);
}

int kstub_kernel_led_set_trigger(void *p, const char *trigger)
{
	struct led_classdev *cdev = p;

	if (kstub_streq(trigger, "none")) {
		kstub_led_untrigger(cdev);
		return 0;
	}
	// An unknown name is turned down before the running trigger is touched.
	if (!kstub_streq(trigger, kstub_led_timer))
		return -EINVAL;
	// Choosing timer again is a restart: the old timer is stopped, the LED goes off, then it is
	// lit and timed afresh.
	kstub_led_untrigger(cdev);
	kstub_led_trigger_timer(cdev);
	return 0;
}

const char *kstub_kernel_led_trigger(void *p)
{
	const struct led_classdev *cdev = p;

	// No trigger is stored as NULL and reported by the same word that kstub_kernel_led_set_trigger
	// takes for it.
	return cdev->kstub_trigger ? cdev->kstub_trigger : "none";
}

const char *kstub_kernel_led_default_trigger(void *p)
{
	return ((const struct led_classdev *)p)->default_trigger;
}

/* ---- semaphores -------------------------------------------------------- */

void sema_init(struct semaphore *sem, int val)
{
	kstub_core_trace("sema_init");
	sem->initial = val;
	// The address of count stands for the semaphore in the later calls, so the struct must stay
	// where it is.
	kstub_core_sem_init(&sem->count, val);
}

void down(struct semaphore *sem)
{
	// The second argument picks the way to take it: 0 plain, 1 interruptible, 2 a try. The result
	// is dropped because down returns nothing.
	kstub_core_down(&sem->count, 0);
}

int down_interruptible(struct semaphore *sem)
{
	return kstub_core_down(&sem->count, 1);
}

int down_trylock(struct semaphore *sem)
{
	return kstub_core_down(&sem->count, 2);
}

void up(struct semaphore *sem)
{
	kstub_core_up(&sem->count);
}

/* ---- the device node: a tiny VFS --------------------------------------- */

struct kstub_open_file {
	// One allocation holds both, and f_inode points into it, so the inode lives exactly as long as
	// the file.
	struct file file;
	struct inode inode;
};

struct file *kstub_open(const char *name, int *err)
{
	struct kstub_open_file *of;
	struct cdev *cdev;
	unsigned int devt;
	int ret = 0;

	if (!kstub_core_node(name, &devt)) {
		ret = -ENOENT;
		goto fail;
	}
	// The device and the cdev are separate records joined by the number alone, so a node can exist
	// with nothing behind it; that is -ENXIO.
	cdev = kstub_core_cdev_lookup(devt);
	if (!cdev) {
		ret = -ENXIO;
		goto fail;
	}
	of = kstub_core_alloc(sizeof(*of));
	of->inode.i_rdev = devt;
	of->inode.i_cdev = cdev;
	of->file.f_inode = &of->inode;
	of->file.f_op = cdev->ops;
	of->file.f_mode = FMODE_READ | FMODE_WRITE;
	if (of->file.f_op->open)
		ret = of->file.f_op->open(&of->inode, &of->file);
	// Any nonzero result of open counts as failure: the file is freed without a call to release,
	// and the result goes out through err.
	if (ret) {
		kstub_core_free(of);
		goto fail;
	}
	kstub_core_file_open(&of->file);
	if (err)
		*err = 0;
	return &of->file;

fail:
	if (err)
		*err = ret;
	return NULL;
}

int kstub_release(struct file *file)
{
	int ret = 0;

	// A file not on record is refused before it is dereferenced, so releasing it twice gives
	// -EINVAL.
	if (kstub_core_file_close(file))
		return -EINVAL;
	if (file->f_op->release)
		ret = file->f_op->release(file->f_inode, file);
	kstub_core_free(container_of(file, struct kstub_open_file, file));
	return ret;
}

long kstub_read_at(struct file *file, void *buf, size_t count, long long *pos)
{
	if (!file->f_op->read)
		return -EINVAL;
	// Works at the caller's position and leaves the file's own alone; kstub_rw adds the keeping of
	// that.
	return file->f_op->read(file, buf, count, pos);
}

long kstub_write_at(struct file *file, const void *buf, size_t count,
		    long long *pos)
{
	if (!file->f_op->write)
		return -EINVAL;
	return file->f_op->write(file, buf, count, pos);
}

/*
 * What read(2) and write(2) add: the kernel's rw_verify_area checks (a
 * negative position, or one that count would carry past the top, is
 * EINVAL, judged on the count before the cap), the cap, a private position.
 */
static long kstub_rw(struct file *file, void *buf, size_t count, int write)
{
	loff_t pos = file->f_pos;
	long ret;

	if ((ssize_t)count < 0 || pos < 0 ||
	    (loff_t)((unsigned long long)pos + count) < 0)
		return -EINVAL;
	// Cut down rather than refused, so a very large count becomes a shorter transfer.
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	if (write)
		ret = kstub_write_at(file, buf, count, &pos);
	else
		ret = kstub_read_at(file, buf, count, &pos);
	// Zero counts as success too, so a position the operation moved is kept even when no bytes
	// were passed.
	if (ret >= 0)
		file->f_pos = pos;
	return ret;
}

long kstub_read(struct file *file, void *buf, size_t count)
{
	return kstub_rw(file, buf, count, 0);
}

long kstub_write(struct file *file, const void *buf, size_t count)
{
	// The const is cast away so that both directions share kstub_rw; with write set, the buffer
	// goes to kstub_write_at, which takes it as const again.
	return kstub_rw(file, (void *)buf, count, 1);
}

long long kstub_file_pos(const struct file *file)
{
	return file->f_pos;
}

void kstub_set_file_pos(struct file *file, long long pos)
{
	// Stored without a range check: a negative position then makes kstub_read and kstub_write
	// return -EINVAL.
	file->f_pos = pos;
}
