/* Host stand-in: the device tree, as far as the machine's root node. */
#ifndef KSTUB_LINUX_OF_H
#define KSTUB_LINUX_OF_H

#include <linux/types.h>

/* one of the root node's compatible strings is compat (kstub_set_machine) */
bool of_machine_is_compatible(const char *compat);

#endif
