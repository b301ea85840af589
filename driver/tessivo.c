// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * Tessivo: three-colour LED board on the GPIO header of a BCM2835
 * Raspberry Pi.
 *
 * GPIO 17, 27 and 22 drive red, green and blue; on the first Model B
 * (revision 1) header pin 13 is GPIO 21, so green is there with
 * green_gpio=21.  Each channel has three levels (off, half, full), made by
 * software PWM on a hard-interrupt hrtimer: one period is max_level steps
 * of 10 ms, lines are switched on at the start of a period and off again
 * when the step reaches the channel's level.  While every channel is off or
 * full nothing switches, and the timer rests until a request changes.  The
 * colour is read and written as three digits through /dev/tessivo.
 *
 * The lines are driven through the GPIO block's own registers when its
 * memory region is free.  Current kernels bind pinctrl-bcm2835 to that
 * block at boot; the lines are then borrowed from its GPIO chip instead.
 *
 * Where the kernel has the LED class, the three channels are also LED
 * class devices (tessivo:red:indicator and its siblings, max_brightness
 * 2), so that the kernel's triggers drive them.  Both sides share the
 * request words; a write to /dev/tessivo takes its channels back from
 * their triggers.  There is no multicolor LED beside them: a trigger then
 * drives one channel while the others hold their levels, and three levels
 * would not survive the multicolor class's brightness * intensity / max
 * (half of a half channel rounds to off).
 *
 * On any machine but a BCM2835 the module touches nothing and refuses.
 */

#define pr_fmt(fmt) "Tessivo: " fmt

#include <linux/bits.h>
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/gpio/consumer.h>
#include <linux/gpio/machine.h>
#include <linux/hrtimer.h>
#include <linux/init.h>
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/leds.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/semaphore.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>
#include <linux/version.h>

#define TESSIVO_NAME		"tessivo"

/* BCM2835 GPIO block, physical address as seen by the ARM core */
#define GPIO_BASE		0x20200000
#define GPIO_SIZE		0xb4

#define GPFSEL0			0x00
#define GPSET0			0x1c
#define GPCLR0			0x28

/* function select: ten lines a register, three bits a line */
#define GPFSEL(n)		(GPFSEL0 + (n) / 10 * 4)
#define GPFSEL_SHIFT(n)		((n) % 10 * 3)
#define GPFSEL_MASK		7
#define GPFSEL_OUTPUT		1

/* the SoC's own GPIO chip, as the GPIO library names it */
#define LED_GPIO_CHIP		"pinctrl-bcm2835"

#define LED_TICK_MS		10
#define LED_MAX_LEVEL		2
#define LED_CHANNELS		3	/* file positions 0..2: red, green, blue */

enum { LED_RED, LED_GREEN, LED_BLUE };

/*
 * The board's wiring: each channel's GPIO.  Its bit in GPSET0 and GPCLR0
 * (lines 0..31) and its function-select field follow from the number.
 */
static const unsigned int led_gpios[LED_CHANNELS] = {
	[LED_RED] = 17,
	[LED_GREEN] = 27,
	[LED_BLUE] = 22,
};

/* header pin 13, green's, on the first Model B (revision 1) */
#define LED_GREEN_GPIO_B_REV1	21U

/*
 * Which board revision a Model B is cannot be told from its device tree:
 * Raspberry Pi OS gives revision 2 the compatible "raspberrypi,model-b"
 * that mainline gives revision 1.  So the owner says so.
 */
static unsigned int green_gpio = 27;
module_param(green_gpio, uint, 0444);
MODULE_PARM_DESC(green_gpio,
		 "GPIO of header pin 13, the green line: 27, or 21 on a Model B revision 1 (default 27)");

static void __iomem *gpio;
static struct resource *gpio_res;

/* One colour of the LED: its line, its levels and its LED class device. */
struct led_channel {
	/* led_gpios[], with green where green_gpio says */
	unsigned int gpio;
	/* borrowed from the GPIO library; NULL on the register path */
	struct gpio_desc *line;
	/*
	 * The level asked for, 0..max_level: stored under engine_lock, by
	 * led_write() and by brightness_set, so the timer latches whole
	 * colours; read without it by led_read() and brightness_get.  One
	 * aligned word, READ_ONCE()/WRITE_ONCE() on every side.
	 */
	int request;
	/* request as latched at the current period's start, under engine_lock */
	int level;
#if IS_REACHABLE(CONFIG_LEDS_CLASS)
	struct led_classdev cdev;
	/*
	 * Under engine_lock: led_write() is taking the channel from its
	 * trigger, whose removal switches the LED off; brightness_set stores
	 * nothing until the write stores the channel's own level, so that no
	 * latch in between shows that off.
	 */
	bool taking_back;
#endif
};

static struct led_state {
	dev_t devno;
	struct cdev cdev;
	struct class *dev_class;
	struct semaphore lock;
	/*
	 * The PWM engine.  Its timer runs in hard interrupt context, so the
	 * lock it shares with the request stores is a raw one.  engine_lock
	 * guards step, resting, the two flags, the levels and the request
	 * stores.
	 */
	struct hrtimer timer;
	raw_spinlock_t engine_lock;
	ktime_t interval;
	bool resting;
	/* a request has changed since the period's start */
	bool unsettled;
	/*
	 * A change may start a period at a mid-period step: the running
	 * period started from rest, or no request had changed in the period
	 * before it.  Else a trigger changing one channel at every step
	 * would cut every period short, and the others' half levels would
	 * never go dark.
	 */
	bool may_cut;
	int max_level;
	int step;
	/* by file position: LED_RED, LED_GREEN, LED_BLUE */
	struct led_channel ch[LED_CHANNELS];
#if IS_REACHABLE(CONFIG_LEDS_CLASS)
	/* the first leds_registered channels' LED class devices are */
	int leds_registered;
#endif
} led = {
	.max_level = LED_MAX_LEVEL,
	.step = -1,
	.resting = true,
};

/* Register helpers: ordered accessors, barrier before stores, after loads. */
static void WriteWord(void __iomem *base, unsigned int offset,
		      unsigned int shift, u32 value)
{
	writel(value << shift, base + offset);
}

static void ModifyWord(void __iomem *base, unsigned int offset,
		       unsigned int shift, u32 mask, u32 value)
{
	u32 old = readl(base + offset);

	writel(((mask << shift) & (value << shift)) | (old & ~(mask << shift)),
	       base + offset);
}

static u32 __maybe_unused ReadWord(void __iomem *base, unsigned int offset)
{
	return readl(base + offset);
}

/* filled from the channels' GPIOs before it is added; the last entry ends it */
static struct gpiod_lookup_table led_gpio_table = {
	.table = { [LED_CHANNELS] = { } },
};

/* Safe in timer context: one register store, or gpiolib's non-sleeping set. */
static void led_set_line(struct led_channel *c, int on)
{
	if (c->line)
		gpiod_set_value(c->line, on);
	else
		WriteWord(gpio, on ? GPSET0 : GPCLR0, 0, BIT(c->gpio));
}

static void __maybe_unused led_set_red(int on)
{
	led_set_line(&led.ch[LED_RED], on);
}

static void __maybe_unused led_set_green(int on)
{
	led_set_line(&led.ch[LED_GREEN], on);
}

static void __maybe_unused led_set_blue(int on)
{
	led_set_line(&led.ch[LED_BLUE], on);
}

/*
 * Under engine_lock: all three requests are taken before any line
 * switches.  True when every level is off or full, so that no step of the
 * period would switch a line.
 */
static bool led_latch(void)
{
	bool steady = true;
	struct led_channel *c;

	for (c = led.ch; c < led.ch + LED_CHANNELS; c++) {
		c->level = READ_ONCE(c->request);
		if (c->level != 0 && c->level != led.max_level)
			steady = false;
	}
	for (c = led.ch; c < led.ch + LED_CHANNELS; c++)
		led_set_line(c, c->level > 0);
	return steady;
}

/* Under engine_lock: a request differs from what is latched. */
static bool led_changed(void)
{
	struct led_channel *c;

	for (c = led.ch; c < led.ch + LED_CHANNELS; c++)
		if (READ_ONCE(c->request) != c->level)
			return true;
	return false;
}

static enum hrtimer_restart led_perform_step(struct hrtimer *timer)
{
	enum hrtimer_restart ret = HRTIMER_RESTART;
	bool steady = false;
	struct led_channel *c;
	int step;

	raw_spin_lock(&led.engine_lock);
	step = led.step + 1;
	/* a new colour starts a new period now rather than at the period's end */
	if (step >= led.max_level || (led.may_cut && led_changed()))
		step = 0;

	/* step 0 starts a period; it is also the first run after a rest */
	if (step == 0) {
		/* led.step is still -1 on the first run after a rest */
		led.may_cut = !led.unsettled || led.step < 0;
		led.unsettled = false;
		steady = led_latch();
	} else {
		for (c = led.ch; c < led.ch + LED_CHANNELS; c++)
			if (c->level == step)
				led_set_line(c, 0);
	}
	led.step = step;

	/*
	 * Nothing left to switch: rest.  A request stored from now on finds
	 * resting set under the same lock and starts the timer again.
	 */
	if (steady) {
		led.resting = true;
		ret = HRTIMER_NORESTART;
	} else {
		/* from the previous expiry: a late run shifts no later one */
		hrtimer_forward_now(timer, led.interval);
	}
	raw_spin_unlock(&led.engine_lock);
	return ret;
}

/*
 * Under engine_lock, after requests are stored: a resting engine starts a
 * new period at once, or a step after its last run if that is later, so
 * that no line is switched back within a step; a running one sees the
 * change at its next step, or at the period's end while may_cut is false.
 */
static void led_engine_wake(void)
{
	ktime_t start;

	if (!led.resting || !led_changed())
		return;
	led.resting = false;
	led.step = -1;
	start = ktime_add(hrtimer_get_expires(&led.timer), led.interval);
	hrtimer_start(&led.timer, max_t(ktime_t, ktime_get(), start),
		      HRTIMER_MODE_ABS_HARD);
}

/* Under engine_lock, before led_engine_wake(). */
static void led_store_request(struct led_channel *c, int level)
{
	if (READ_ONCE(c->request) == level)
		return;
	WRITE_ONCE(c->request, level);
	led.unsettled = true;
}

/* pos is a channel: 0 red, 1 green, 2 blue */
static int *led_request(loff_t pos)
{
	return &led.ch[pos].request;
}

#if IS_REACHABLE(CONFIG_LEDS_CLASS)
static const char *const led_names[LED_CHANNELS] = {
	[LED_RED] = TESSIVO_NAME ":red:indicator",
	[LED_GREEN] = TESSIVO_NAME ":green:indicator",
	[LED_BLUE] = TESSIVO_NAME ":blue:indicator",
};

static struct led_channel *led_channel_of(struct led_classdev *cdev)
{
	return container_of(cdev, struct led_channel, cdev);
}

/* Triggers call it from timer and softirq context: no sleep. */
static void led_brightness_set(struct led_classdev *cdev,
			       enum led_brightness value)
{
	struct led_channel *c = led_channel_of(cdev);
	unsigned long flags;

	raw_spin_lock_irqsave(&led.engine_lock, flags);
	if (!c->taking_back) {
		led_store_request(c, min_t(unsigned int, value, led.max_level));
		led_engine_wake();
	}
	raw_spin_unlock_irqrestore(&led.engine_lock, flags);
}

static enum led_brightness led_brightness_get(struct led_classdev *cdev)
{
	return READ_ONCE(led_channel_of(cdev)->request);
}

/*
 * A channel written through the device file leaves its trigger first, as
 * one set to 0 through its brightness file does; else the trigger would
 * overwrite the colour.  Called under lock; led_write() then stores the
 * channel's level and clears taking_back.
 */
static void led_take_back(loff_t ch)
{
	struct led_channel *c = &led.ch[ch];
	unsigned long flags;

	if (ch >= led.leds_registered)
		return;
	raw_spin_lock_irqsave(&led.engine_lock, flags);
	c->taking_back = true;
	raw_spin_unlock_irqrestore(&led.engine_lock, flags);
	led_trigger_remove(&c->cdev);
}

/* Under engine_lock, with the channel's level stored. */
static void led_taken_back(struct led_channel *c)
{
	c->taking_back = false;
}

/*
 * Under lock, or with no file open.  The class takes an LED's trigger away
 * before it removes the LED's files, so a trigger write in between would
 * set one that outlives the LED: its files refuse writes (EBUSY) first.
 */
static void led_leds_drop(void)
{
	struct led_classdev *cdev;

	while (led.leds_registered > 0) {
		cdev = &led.ch[--led.leds_registered].cdev;
		mutex_lock(&cdev->led_access);
		led_sysfs_disable(cdev);
		mutex_unlock(&cdev->led_access);
		led_classdev_unregister(cdev);
	}
}

/*
 * Under lock: a write racing the load finds each LED either registered or
 * not yet touched, never half set up.
 */
static int led_leds_register(struct device *parent)
{
	struct led_classdev *cdev;
	int ch, ret = 0;

	down(&led.lock);
	for (ch = 0; ch < LED_CHANNELS; ch++) {
		cdev = &led.ch[ch].cdev;
		cdev->name = led_names[ch];
		cdev->max_brightness = led.max_level;
		/* the unload darkens the lines itself, once the timer stops */
		cdev->flags = LED_RETAIN_AT_SHUTDOWN;
		cdev->brightness_set = led_brightness_set;
		cdev->brightness_get = led_brightness_get;
		ret = led_classdev_register(parent, cdev);
		if (ret) {
			pr_alert("Failed to register LED %s\n", cdev->name);
			led_leds_drop();
			break;
		}
		led.leds_registered++;
	}
	up(&led.lock);
	if (!ret)
		pr_info("LED class devices %s, %s, %s\n", led_names[LED_RED],
			led_names[LED_GREEN], led_names[LED_BLUE]);
	return ret;
}

static void led_leds_unregister(void)
{
	down(&led.lock);
	led_leds_drop();
	up(&led.lock);
}
#else
static inline void led_take_back(loff_t ch)
{
}

static inline void led_taken_back(struct led_channel *c)
{
}

static inline int led_leds_register(struct device *parent)
{
	return 0;
}

static inline void led_leds_unregister(void)
{
}
#endif

static int led_open(struct inode *inode, struct file *file)
{
	return 0;
}

static int led_release(struct inode *inode, struct file *file)
{
	return 0;
}

/* how many of count bytes from pos land on a channel */
static size_t led_span(loff_t pos, size_t count)
{
	if (pos >= LED_CHANNELS)
		return 0;
	return min_t(size_t, count, LED_CHANNELS - pos);
}

static ssize_t led_read(struct file *file, char __user *buf, size_t count,
			loff_t *ppos)
{
	size_t n, i;

	if (down_interruptible(&led.lock))
		return -ERESTARTSYS;

	n = led_span(*ppos, count);
	for (i = 0; i < n; i++) {
		char c = '0' + READ_ONCE(*led_request(*ppos));

		if (put_user(c, buf + i)) {
			up(&led.lock);
			return -EFAULT;
		}
		(*ppos)++;
	}

	up(&led.lock);
	return n;
}

/*
 * Only the bytes that land on positions 0..2 are read from user space;
 * the rest are counted and skipped, so a write of any size returns at once.
 */
static ssize_t led_write(struct file *file, const char __user *buf,
			 size_t count, loff_t *ppos)
{
	u8 c[LED_CHANNELS];
	unsigned long flags;
	size_t n, got, i;
	ssize_t ret = count;

	if (down_interruptible(&led.lock))
		return -ERESTARTSYS;

	/*
	 * Copy the channel bytes before storing any: a copy may sleep in a
	 * page fault, which no spinlock may hold.  The stores then go in
	 * together under engine_lock, so the timer never latches half a
	 * colour.  When a copy faults, the bytes before it still apply.
	 */
	n = led_span(*ppos, count);
	for (got = 0; got < n; got++)
		if (get_user(c[got], (const u8 __user *)buf + got))
			break;
	for (i = 0; i < got; i++)
		led_take_back(*ppos + i);
	raw_spin_lock_irqsave(&led.engine_lock, flags);
	for (i = 0; i < got; i++) {
		led_store_request(&led.ch[*ppos + i],
				  clamp((int)c[i] - '0', 0, led.max_level));
		led_taken_back(&led.ch[*ppos + i]);
	}
	led_engine_wake();
	raw_spin_unlock_irqrestore(&led.engine_lock, flags);
	*ppos += got;
	if (got < n)
		ret = -EFAULT;
	else
		*ppos += count - n;

	up(&led.lock);
	return ret;
}

static const struct file_operations led_fops = {
	.owner = THIS_MODULE,
	.open = led_open,
	.release = led_release,
	.read = led_read,
	.write = led_write,
};

static struct class *led_class_create(void)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
	return class_create(TESSIVO_NAME);
#else
	return class_create(THIS_MODULE, TESSIVO_NAME);
#endif
}

/* hrtimer_init(): 6.13 replaces it with hrtimer_setup(), 6.1 to 6.12 have it */
static void led_engine_init(void)
{
	raw_spin_lock_init(&led.engine_lock);
	led.interval = ms_to_ktime(LED_TICK_MS);
	hrtimer_init(&led.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	led.timer.function = led_perform_step;
}

static void led_regs_init(void)
{
	struct led_channel *c;

	for (c = led.ch; c < led.ch + LED_CHANNELS; c++) {
		ModifyWord(gpio, GPFSEL(c->gpio), GPFSEL_SHIFT(c->gpio),
			   GPFSEL_MASK, GPFSEL_OUTPUT);
		led_set_line(c, 0);
	}
}

/*
 * The register path: the GPIO block's region reserved and mapped, or 0
 * with nothing held when another driver has it.
 */
static int led_regs_setup(void)
{
	gpio_res = request_mem_region(GPIO_BASE, GPIO_SIZE, TESSIVO_NAME);
	if (!gpio_res)
		return -EBUSY;

	gpio = ioremap(GPIO_BASE, GPIO_SIZE);
	if (!gpio) {
		pr_alert("Failed to remap memory\n");
		release_mem_region(GPIO_BASE, GPIO_SIZE);
		gpio_res = NULL;
		return -EFAULT;
	}

	led_regs_init();
	pr_info("Driving GPIO registers at 0x%08x\n", GPIO_BASE);
	return 0;
}

static void led_regs_release(void)
{
	iounmap(gpio);
	release_mem_region(GPIO_BASE, GPIO_SIZE);
}

static void led_gpiod_put(void)
{
	struct led_channel *c;

	for (c = led.ch; c < led.ch + LED_CHANNELS; c++) {
		if (c->line)
			gpiod_put(c->line);
		c->line = NULL;
	}
	gpiod_remove_lookup_table(&led_gpio_table);
}

/*
 * Borrow the three lines, as outputs driven low.  No chip (the library
 * defers) means another driver holds the block: fail as the register path
 * does.
 *
 * The lines have no consumer device: the library names their consumer by
 * the label, "tessivo" (debugfs, gpioinfo), with or without one, and the
 * module's own device only comes after the lines are dark.
 */
static int led_gpiod_setup(void)
{
	struct gpio_desc *desc;
	int ch, ret;

	for (ch = 0; ch < LED_CHANNELS; ch++)
		led_gpio_table.table[ch] =
			GPIO_LOOKUP_IDX(LED_GPIO_CHIP, led.ch[ch].gpio,
					TESSIVO_NAME, ch, GPIO_ACTIVE_HIGH);
	gpiod_add_lookup_table(&led_gpio_table);
	for (ch = 0; ch < LED_CHANNELS; ch++) {
		desc = gpiod_get_index(NULL, TESSIVO_NAME, ch, GPIOD_OUT_LOW);
		if (IS_ERR(desc)) {
			ret = PTR_ERR(desc);
			goto err_put;
		}
		led.ch[ch].line = desc;
	}

	pr_info("GPIO block held by %s, driving GPIO %u, %u, %u through it\n",
		LED_GPIO_CHIP, led.ch[LED_RED].gpio, led.ch[LED_GREEN].gpio,
		led.ch[LED_BLUE].gpio);
	return 0;

err_put:
	if (ret == -EPROBE_DEFER) {
		pr_alert("Failed to request memory region\n");
		ret = -EFAULT;
	} else {
		pr_alert("Failed to claim GPIO %u of %s (%d)\n",
			 led.ch[ch].gpio, LED_GPIO_CHIP, ret);
	}
	led_gpiod_put();
	return ret;
}

static int led_lines_setup(void)
{
	int ret = led_regs_setup();

	if (ret != -EBUSY)
		return ret;
	return led_gpiod_setup();
}

static void led_lines_release(void)
{
	if (gpio_res)
		led_regs_release();
	else
		led_gpiod_put();
}

static void led_lines_off(void)
{
	struct led_channel *c;

	for (c = led.ch; c < led.ch + LED_CHANNELS; c++)
		led_set_line(c, 0);
}

/*
 * With no writer and no trigger left: waits for a run in progress on
 * another CPU, takes the timer off for good, then darkens the lines.
 */
static void led_engine_stop(void)
{
	hrtimer_cancel(&led.timer);
	led_lines_off();
}

/*
 * GPIO_BASE is where the BCM2835 has its GPIO block; other SoCs have other
 * things there, or nothing.  Every Pi Zero and Pi 1 device tree names the
 * BCM2835, mainline's and Raspberry Pi OS's alike; no later Pi's does.
 */
static int led_machine_check(void)
{
	if (of_machine_is_compatible("brcm,bcm2835"))
		return 0;
	pr_alert("Not a BCM2835 (Raspberry Pi Zero or 1), refusing to load\n");
	return -ENODEV;
}

static int led_wiring_choose(void)
{
	int ch;

	for (ch = 0; ch < LED_CHANNELS; ch++)
		led.ch[ch].gpio = led_gpios[ch];
	if (green_gpio == LED_GREEN_GPIO_B_REV1) {
		led.ch[LED_GREEN].gpio = green_gpio;
	} else if (green_gpio != led_gpios[LED_GREEN]) {
		pr_alert("green_gpio=%u: header pin 13 is GPIO %u, or %u on a Model B revision 1\n",
			 green_gpio, led_gpios[LED_GREEN],
			 LED_GREEN_GPIO_B_REV1);
		return -EINVAL;
	}
	return 0;
}

static int __init led_init(void)
{
	unsigned int step_jiffies;
	struct device *dev;
	int ret;

	ret = led_machine_check();
	if (ret)
		return ret;
	ret = led_wiring_choose();
	if (ret)
		return ret;

	/*
	 * The start-up line as it has always read: the step in jiffies,
	 * rounded up (1 at HZ=100, 3 at HZ=250).  The hrtimer's step itself
	 * is 10 ms at every HZ.
	 */
	step_jiffies = msecs_to_jiffies(LED_TICK_MS);
	pr_alert("Interval %dms, %u jiff%s (%d jiffies/s)", LED_TICK_MS,
		 step_jiffies, step_jiffies == 1 ? "y" : "ies", HZ);

	ret = led_lines_setup();
	if (ret)
		return ret;

	ret = alloc_chrdev_region(&led.devno, 0, 1, TESSIVO_NAME);
	if (ret) {
		pr_alert("Failed to allocate device\n");
		goto err_lines;
	}

	sema_init(&led.lock, 1);
	/* resting, before a write or an LED can reach it */
	led_engine_init();

	cdev_init(&led.cdev, &led_fops);
	led.cdev.owner = THIS_MODULE;
	ret = cdev_add(&led.cdev, led.devno, 1);
	if (ret) {
		pr_alert("Failed to add character device\n");
		goto err_chrdev;
	}

	led.dev_class = led_class_create();
	if (IS_ERR(led.dev_class)) {
		pr_alert("Failed to create class\n");
		ret = PTR_ERR(led.dev_class);
		goto err_cdev;
	}

	dev = device_create(led.dev_class, NULL, led.devno, NULL, TESSIVO_NAME);
	if (IS_ERR(dev)) {
		pr_alert("Failed to create device\n");
		ret = PTR_ERR(dev);
		goto err_class;
	}

	ret = led_leds_register(dev);
	if (ret)
		goto err_device;

	pr_info("Ready for use, max channel value of %d\n", led.max_level);
	return 0;

err_device:
	device_destroy(led.dev_class, led.devno);
err_class:
	class_destroy(led.dev_class);
err_cdev:
	cdev_del(&led.cdev);
	/* a write since cdev_add may have woken the engine */
	led_engine_stop();
err_chrdev:
	unregister_chrdev_region(led.devno, 1);
err_lines:
	led_lines_release();
	return ret;
}

static void __exit led_exit(void)
{
	/* triggers stop first: none sets a request once the lines are dark */
	led_leds_unregister();
	led_engine_stop();
	device_destroy(led.dev_class, led.devno);
	class_destroy(led.dev_class);
	cdev_del(&led.cdev);
	unregister_chrdev_region(led.devno, 1);
	led_lines_release();
}

module_init(led_init);
module_exit(led_exit);

MODULE_LICENSE("Dual BSD/GPL");
MODULE_VERSION("0.1");
MODULE_DESCRIPTION("Tessivo control driver");
