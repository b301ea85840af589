/* Host stand-in: files, file operations and character-device numbers. */
#ifndef KSTUB_LINUX_FS_H
#define KSTUB_LINUX_FS_H

#include <linux/compiler.h>
#include <linux/kdev_t.h>
#include <linux/types.h>

/* Models the driver's side of an open device file. The inode carries the device number, the file
   carries the state of one open (position, mode, private_data), and f_op leads to the driver's
   callbacks. Numbers are reserved as a region before a cdev is added on them, and given back after
   it is deleted. */
struct module;
struct cdev;

typedef unsigned int fmode_t;
#define FMODE_READ	0x1
#define FMODE_WRITE	0x2

/* the most one read or write passes to a driver (INT_MAX, page aligned) */
#define MAX_RW_COUNT	(0x7fffffff & ~4095L)

struct inode {
	dev_t i_rdev;
	struct cdev *i_cdev;
};

struct file {
	loff_t f_pos;
	fmode_t f_mode;
	unsigned int f_flags;
	const struct file_operations *f_op;
	struct inode *f_inode;
	void *private_data;
};

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	int (*open)(struct inode *, struct file *);
	int (*flush)(struct file *, void *);
	int (*release)(struct inode *, struct file *);
};

/* Chooses the major itself and stores the first number in *dev, whereas register_chrdev_region()
   claims numbers the caller already picked. */
int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count,
			const char *name);
int register_chrdev_region(dev_t from, unsigned int count, const char *name);
void unregister_chrdev_region(dev_t from, unsigned int count);

/* Keeps the low 20 bits: for MKDEV(240, 3) this gives 3, and imajor() gives 240. */
static inline unsigned int iminor(const struct inode *inode)
{
	return MINOR(inode->i_rdev);
}

static inline unsigned int imajor(const struct inode *inode)
{
	return MAJOR(inode->i_rdev);
}

#endif
