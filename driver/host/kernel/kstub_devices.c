// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * Character devices, the kernel-facing half: device numbers, cdevs, classes
 * and devices as the kernel's structs, and a tiny VFS that opens the node a
 * module made and calls its file operations.  The records are
 * kstub_devices.cpp's.
 */

#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/kernel.h>

#include "kstub_bridge.h"

// Fills in the kernel's character-device structs and keeps their records behind the kstub_core_
// calls, which see each struct as a plain pointer. A module reserves numbers, adds a cdev over
// them, then creates a class and a device; kstub_open goes from the device's name to its number,
// from the number to the cdev, and from the cdev to the file operations that reading, writing and
// release use. Classes, devices and open files are allocated here and freed once their record is
// gone, while a cdev's memory stays its caller's.
_Static_assert(ERESTARTSYS == KSTUB_ERESTARTSYS, "kstub.h exports ERESTARTSYS");

/* ---- character-device numbers and cdevs ------------------------------- */

int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count,
			const char *name)
{
	int err = kstub_core_enter(KSTUB_ALLOC_CHRDEV_REGION);

	kstub_core_trace("alloc_chrdev_region");
	kstub_core_might_sleep("alloc_chrdev_region");
	(void)name;
	// Acted on after the trace and the sleep check, so a call made to fail still goes through
	// both; *dev is then left unwritten.
	if (err)
		return err;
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
	// The range a node's number is matched against: dev 0x0F000000 with count 2 answers for
	// 0x0F000000 and 0x0F000001.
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
struct class *class_create(const char *name)
{
	return kstub_class_create(NULL, name);
}

void class_destroy(struct class *cls)
{
	kstub_core_trace("class_destroy");
	if (IS_ERR_OR_NULL(cls))
		return;
	// Zero means the record existed and is now erased, so the memory can go. For an unknown
	// pointer the call reports a bug and nothing is freed.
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
	// The name must be formatted by now: the record keeps its own copy and refuses one already in
	// use with -EEXIST. The struct is then freed and the error returned as a pointer.
	err = kstub_core_device_add(dev, cls, devt, dev->name);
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

/* ---- the device node: a tiny VFS --------------------------------------- */

struct kstub_open_file {
	// File and inode share one allocation, so kstub_release can step back from the file pointer to
	// the whole and free both at once.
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
	// A name without a device gave -ENOENT above; a device whose number no added cdev covers gives
	// -ENXIO.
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
	if (ret) {
		kstub_core_free(of);
		goto fail;
	}
	// Recorded after open has succeeded, so a refused open leaves nothing to release and is not
	// counted as held.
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

	// Taking the file off the record comes first: a second release of the same pointer stops here,
	// before the file is read or freed again.
	if (kstub_core_file_close(file))
		return -EINVAL;
	if (file->f_op->release)
		ret = file->f_op->release(file->f_inode, file);
	// Freed whatever the driver's release returned; its result is passed on, but the file is gone
	// either way.
	kstub_core_free(container_of(file, struct kstub_open_file, file));
	return ret;
}

long kstub_read_at(struct file *file, void *buf, size_t count, long long *pos)
{
	if (!file->f_op->read)
		return -EINVAL;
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

	// The sum is made unsigned, since signed overflow is undefined, and then read as signed:
	// position 0x7fffffffffffffff and count 1 give 0x8000000000000000, which is negative, so
	// -EINVAL.
	if ((ssize_t)count < 0 || pos < 0 ||
	    (loff_t)((unsigned long long)pos + count) < 0)
		return -EINVAL;
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	if (write)
		ret = kstub_write_at(file, buf, count, &pos);
	else
		ret = kstub_read_at(file, buf, count, &pos);
	// The operation moved a local copy, so a failed call leaves the file's position as it was.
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
	return kstub_rw(file, (void *)buf, count, 1);
}

long long kstub_file_pos(const struct file *file)
{
	return file->f_pos;
}

void kstub_set_file_pos(struct file *file, long long pos)
{
	file->f_pos = pos;
}
