/* Host stand-in: character devices, found again by kstub_open(). */
#ifndef KSTUB_LINUX_CDEV_H
#define KSTUB_LINUX_CDEV_H

#include <linux/fs.h>
#include <linux/types.h>

/* Ties a driver's file_operations to count consecutive device numbers starting at dev, from
   cdev_add() until cdev_del() takes them away again. */
struct cdev {
	struct module *owner;
	const struct file_operations *ops;
	dev_t dev;
	unsigned int count;
};

void cdev_init(struct cdev *cdev, const struct file_operations *fops);
int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count);
void cdev_del(struct cdev *cdev);

#endif
