// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * The GPIO library, the kernel-facing half: lookup tables searched and
 * descriptors handed out.  Which line each holds, and the chips, are
 * kstub_gpiolib.cpp's.
 */

#include <linux/device.h>
#include <linux/gpio/consumer.h>
#include <linux/gpio/machine.h>
#include <linux/kernel.h>
#include <linux/string.h>

#include "kstub_bridge.h"

// Resolves a request for a GPIO line through the lookup tables a module added, and hands out a
// descriptor with the line's number and polarity. gpiod_get_index picks the device's table, then
// an entry, then claims the line in the shared records; the descriptor serves for setting values
// until gpiod_put gives the line back. Callers pass logical values, which are turned into physical
// levels here before they reach the chip.
struct gpio_desc {
	unsigned int hwnum;
	int active_low;
};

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
		// Two names are compared as strings; if either is NULL the pointers are compared, which
		// match when both are NULL.
		if (t->dev_id && dev_id ? !strcmp(t->dev_id, dev_id)
					: t->dev_id == dev_id)
			return t;
	}
	return NULL;
}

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
	// The table ends at an entry without a key. An entry with no con_id suits any request for its
	// idx; one with a con_id needs the same name.
	for (p = table->table; p->key; p++) {
		if (p->idx != idx)
			continue;
		if (p->con_id && (!con_id || strcmp(p->con_id, con_id)))
			continue;
		break;
	}
	if (!p->key)
		return ERR_PTR(-ENOENT);
	if (!kstub_core_gpio_chip(p->key, &ngpio))
		return ERR_PTR(-EPROBE_DEFER);
	if (p->chip_hwnum >= ngpio)
		return ERR_PTR(-EINVAL);
	err = kstub_core_enter(KSTUB_GPIOD_GET);
	if (err)
		return ERR_PTR(err);

	desc = kstub_core_alloc(sizeof(*desc));
	desc->hwnum = p->chip_hwnum;
	// Kept as exactly 0 or 1 because it is XORed with a 0 or 1 value: logical 1 on an active-low
	// line drives 0.
	desc->active_low = (p->flags & GPIO_ACTIVE_LOW) != 0;
	err = kstub_core_gpio_request(desc, p->key, desc->hwnum,
				      con_id ? con_id : dev ? dev->name : "?");
	if (err) {
		kstub_core_free(desc);
		return ERR_PTR(err);
	}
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
	// The pointer is just a key here, and the memory is freed after the record is gone, so a
	// repeated put is reported without a second free.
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
	kstub_core_gpio_set(desc, desc->hwnum, !!value ^ desc->active_low);
}

int gpiod_cansleep(const struct gpio_desc *desc)
{
	return 0;
}
