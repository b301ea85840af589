// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/* One image's entry: built beside its tessivo_host.c, under its renames. */
#include "tessivo_host.h"
#include "module_image.h"

const struct module_image MODULE_IMAGE = {
	.hz = HZ,
	.load = tessivo_host_load,
	.unload = tessivo_host_unload,
};
