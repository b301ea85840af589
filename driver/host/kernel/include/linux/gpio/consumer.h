/*
 * Host stand-in: GPIO consumers.  Lines come from a simulated chip that
 * kstub_bind_pinctrl() offers; switching one stores to the GPIO block.
 */
#ifndef KSTUB_LINUX_GPIO_CONSUMER_H
#define KSTUB_LINUX_GPIO_CONSUMER_H

#include <linux/err.h>
#include <linux/types.h>

struct device;
struct gpio_desc;

#define GPIOD_FLAGS_BIT_DIR_SET	(1 << 0)
#define GPIOD_FLAGS_BIT_DIR_OUT	(1 << 1)
#define GPIOD_FLAGS_BIT_DIR_VAL	(1 << 2)

enum gpiod_flags {
	GPIOD_ASIS = 0,
	GPIOD_IN = GPIOD_FLAGS_BIT_DIR_SET,
	GPIOD_OUT_LOW = GPIOD_FLAGS_BIT_DIR_SET | GPIOD_FLAGS_BIT_DIR_OUT,
	GPIOD_OUT_HIGH = GPIOD_FLAGS_BIT_DIR_SET | GPIOD_FLAGS_BIT_DIR_OUT |
			 GPIOD_FLAGS_BIT_DIR_VAL,
};

/* -ENOENT without a lookup entry, -EPROBE_DEFER while its chip is absent,
 * -EBUSY when another consumer holds the line */
struct gpio_desc *gpiod_get_index(struct device *dev, const char *con_id,
				  unsigned int idx, enum gpiod_flags flags);
void gpiod_put(struct gpio_desc *desc);
/* the non-sleeping set: safe in timer context */
void gpiod_set_value(struct gpio_desc *desc, int value);
int gpiod_cansleep(const struct gpio_desc *desc);

#endif
