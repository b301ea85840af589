// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * Memory regions, the kernel-facing half: the struct resource handed out.
 * The ranges held are kstub_resources.cpp's.
 */

#include <linux/ioport.h>
#include <linux/kernel.h>

#include "kstub_bridge.h"

struct resource *request_mem_region(resource_size_t start, resource_size_t n,
				    const char *name)
{
	struct resource *res;

	kstub_core_trace("request_mem_region");
	kstub_core_might_sleep("request_mem_region");
	if (kstub_core_enter(KSTUB_REQUEST_MEM_REGION))
		return NULL;
	if (kstub_core_region_request(start, n))
		return NULL;
	res = kstub_core_alloc(sizeof(*res));
	res->start = start;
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
