/*
 * Host stand-in: device classes and devices.  A created device stands for
 * the node the device manager would make; kstub_open() opens it by name.
 */
#ifndef KSTUB_LINUX_DEVICE_H
#define KSTUB_LINUX_DEVICE_H

#include <linux/compiler.h>
#include <linux/err.h>
#include <linux/kdev_t.h>
#include <linux/types.h>
#include <linux/version.h>

struct module;

struct class {
	const char *name;
	struct module *owner;
};

struct device {
	dev_t devt;
	struct class *class;
	struct device *parent;
	void *driver_data;
	char name[64];
};

/* the owner argument went away in 6.4 */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
struct class *class_create(const char *name);
#else
struct class *kstub_class_create(struct module *owner, const char *name);
#define class_create(owner, name) kstub_class_create((owner), (name))
#endif
/* NULL and error values are ignored, as in the kernel */
void class_destroy(struct class *cls);

__printf(5, 6) struct device *device_create(struct class *cls,
					    struct device *parent, dev_t devt,
					    void *drvdata, const char *fmt, ...);
void device_destroy(struct class *cls, dev_t devt);

static inline void *dev_get_drvdata(const struct device *dev)
{
	return dev->driver_data;
}

#endif
