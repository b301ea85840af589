/* SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause) */
/*
 * System calls on the colour node and what each returns, on the real
 * /dev/tessivo (the module's character device) and on the virtual board's
 * FUSE file.  The emulated board runs every row against the module, the
 * virtual board's tests against the board; node_calls.c makes the calls.
 *
 * Returns are the call's result, or -errno.  Where the two differ, `why`
 * says what keeps the virtual board from answering as the real node.
 * Every call starts on a node holding "000", on a fresh O_RDWR descriptor.
 */
#ifndef TESSIVO_NODE_CALLS_H
#define TESSIVO_NODE_CALLS_H

#include <errno.h>

enum node_call {
	NODE_PWRITE_AT_1,             /* pwrite(fd, "2", 1, 1) */
	NODE_PREAD_AT_1,              /* pread(fd, buf, 8, 1) */
	NODE_LSEEK_SET_1,             /* lseek(fd, 1, SEEK_SET) */
	NODE_WRITE_THIRD_BYTE_FAULTS, /* write(fd, "22" + unmapped, 3) */
	NODE_READ_SECOND_BYTE_FAULTS, /* read(fd, mapped + unmapped, 3) */
	NODE_FTRUNCATE,               /* ftruncate(fd, 0) */
	NODE_TRUNCATE,                /* truncate(path, 0) */
	NODE_FSYNC,                   /* fsync(fd) */
	NODE_FDATASYNC,               /* fdatasync(fd) */
	NODE_FIONREAD,                /* ioctl(fd, FIONREAD, &n) */
	NODE_IOCTL_OTHER,             /* ioctl(fd, _IO('T', 0x7f)) */
	NODE_MMAP_SHARED,             /* mmap(4096, PROT_READ, MAP_SHARED): 0 when mapped */
	NODE_MMAP_PRIVATE,            /* mmap(4096, PROT_READ, MAP_PRIVATE): 0 when mapped */
	NODE_OPEN_O_DIRECT,           /* open(path, O_RDWR | O_DIRECT): 0 when open */
	NODE_OPEN_O_TRUNC,            /* open(path, O_WRONLY | O_TRUNC): 0 when open */
	NODE_FLOCK_EX_NB,             /* flock(fd, LOCK_EX | LOCK_NB) */
	NODE_SETFL_O_DIRECT,          /* fcntl(fd, F_SETFL, O_DIRECT) */
	NODE_FSTAT_IS_CHR,            /* fstat: 1 for a character device, else 0 */
};

struct node_call_row {
	enum node_call call;
	const char *name;
	long real_node;
	long virtual_board;
	const char *why; /* NULL where both agree */
};

static const struct node_call_row node_calls[] = {
	{NODE_PWRITE_AT_1, "pwrite at 1", 1, 1, NULL},
	{NODE_PREAD_AT_1, "pread at 1", 2, 2, NULL},
	{NODE_LSEEK_SET_1, "lseek", -ESPIPE, 1,
	 "FUSE seeks in the kernel and never asks the board; FOPEN_NONSEEKABLE "
	 "would refuse pread and pwrite too, which the real node takes"},
	{NODE_WRITE_THIRD_BYTE_FAULTS, "write, third byte faults", -EFAULT, 2,
	 "FUSE sends only the bytes before the fault: the board sees a whole "
	 "write of 2 and cannot know of the third"},
	{NODE_READ_SECOND_BYTE_FAULTS, "read, second byte faults", -EFAULT, 1,
	 "FUSE asks only for the bytes before the fault"},
	{NODE_FTRUNCATE, "ftruncate", -EINVAL, -EINVAL, NULL},
	{NODE_TRUNCATE, "truncate", -EINVAL, -EINVAL, NULL},
	{NODE_FSYNC, "fsync", -EINVAL, -EINVAL, NULL},
	{NODE_FDATASYNC, "fdatasync", -EINVAL, -EINVAL, NULL},
	{NODE_FIONREAD, "ioctl FIONREAD", -ENOTTY, 0,
	 "the kernel answers FIONREAD itself for a regular file, which a FUSE "
	 "mount's file is"},
	{NODE_IOCTL_OTHER, "another ioctl", -ENOTTY, -ENOTTY, NULL},
	{NODE_MMAP_SHARED, "shared mmap", -ENODEV, -ENODEV, NULL},
	{NODE_MMAP_PRIVATE, "private mmap", -ENODEV, 0,
	 "FUSE has no mmap request: a private mapping of a direct-I/O file is "
	 "made in the kernel"},
	{NODE_OPEN_O_DIRECT, "open O_DIRECT", -EINVAL, -EINVAL, NULL},
	{NODE_OPEN_O_TRUNC, "open O_TRUNC", 0, 0, NULL},
	{NODE_FLOCK_EX_NB, "flock", 0, 0, NULL},
	{NODE_SETFL_O_DIRECT, "fcntl F_SETFL O_DIRECT", -EINVAL, 0,
	 "FUSE lets its files take O_DIRECT later without asking the board"},
	{NODE_FSTAT_IS_CHR, "fstat: a character device", 1, 0,
	 "a FUSE file that stats as a character device opens the device of its "
	 "st_rdev, not the board: the node stats as a regular file, so dd "
	 "without conv=notrunc fails where it ignores the refused ftruncate "
	 "of a device"},
};

#ifdef __cplusplus
extern "C" {
#endif
/* Make one call on a fresh descriptor of path: its result, or -errno. */
long node_call_run(enum node_call call, const char *path);
#ifdef __cplusplus
}
#endif

#endif
