/* Host stand-in: board lookup tables that map a consumer to chip lines. */
#ifndef KSTUB_LINUX_GPIO_MACHINE_H
#define KSTUB_LINUX_GPIO_MACHINE_H

#include <linux/types.h>

enum gpio_lookup_flags {
	GPIO_ACTIVE_HIGH = 0,
	GPIO_ACTIVE_LOW = 1,
};

struct gpiod_lookup {
	const char *key;	/* chip label */
	u16 chip_hwnum;
	const char *con_id;
	unsigned int idx;
	unsigned long flags;
};

struct gpiod_lookup_table {
	struct list_head list;
	const char *dev_id;	/* NULL: for lookups without a device */
	struct gpiod_lookup table[];	/* ends with an entry without key */
};

#define GPIO_LOOKUP_IDX(_key, _hwnum, _con_id, _idx, _flags)		\
	((struct gpiod_lookup){ .key = (_key), .chip_hwnum = (_hwnum),	\
				.con_id = (_con_id), .idx = (_idx),	\
				.flags = (_flags) })

void gpiod_add_lookup_table(struct gpiod_lookup_table *table);
void gpiod_remove_lookup_table(struct gpiod_lookup_table *table);

#endif
