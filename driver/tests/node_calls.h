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
	NODE_WRITE_4097_RUNS_ON,      /* write(fd, "202" + 4093 bytes + unmapped, 4097) */
	NODE_WRITE_8192_RUNS_ON,      /* the same, 8192 */
	NODE_WRITE_1M_RUNS_ON,        /* the same, 1 MiB */
	NODE_WRITE_SSIZE_MAX_RUNS_ON, /* the same, SSIZE_MAX */
};

/*
 * A write of SSIZE_MAX: a 64-bit kernel refuses a count that runs past the
 * end of user space before any driver sees it, so both give EFAULT; a
 * 32-bit one cuts it to the most one call moves, INT_MAX less a page.
 */
#define NODE_CALLS_32BIT (sizeof(long) == 4)

/* why a write whose buffer runs on into an unmapped page is short */
#define NODE_SHORT_WRITE                                                 \
	"the module reads the code's bytes and counts the rest as written; " \
	"FUSE sends only the 4096 bytes mapped before the fault, which the " \
	"board takes, and the caller gets that short count"

struct node_call_row {
	enum node_call call;
	const char *name;
	long real_node;
	long virtual_board;
	const char *why;   /* NULL where both agree */
	const char *after; /* what both then read, where a row checks it */
};

static const struct node_call_row node_calls[] = {
	{NODE_PWRITE_AT_1, "pwrite at 1", 1, 1, NULL, NULL},
	{NODE_PREAD_AT_1, "pread at 1", 2, 2, NULL, NULL},
	{NODE_LSEEK_SET_1, "lseek", -ESPIPE, 1,
	 "FUSE seeks in the kernel and never asks the board; FOPEN_NONSEEKABLE "
	 "would refuse pread and pwrite too, which the real node takes", NULL},
	{NODE_WRITE_THIRD_BYTE_FAULTS, "write, third byte faults", -EFAULT, 2,
	 "FUSE sends only the bytes before the fault: the board sees a whole "
	 "write of 2 and cannot know of the third", "220"},
	{NODE_READ_SECOND_BYTE_FAULTS, "read, second byte faults", -EFAULT, 1,
	 "FUSE asks only for the bytes before the fault", NULL},
	{NODE_FTRUNCATE, "ftruncate", -EINVAL, -EINVAL, NULL, NULL},
	{NODE_TRUNCATE, "truncate", -EINVAL, -EINVAL, NULL, NULL},
	{NODE_FSYNC, "fsync", -EINVAL, -EINVAL, NULL, NULL},
	{NODE_FDATASYNC, "fdatasync", -EINVAL, -EINVAL, NULL, NULL},
	{NODE_FIONREAD, "ioctl FIONREAD", -ENOTTY, 0,
	 "the kernel answers FIONREAD itself for a regular file, which a FUSE "
	 "mount's file is", NULL},
	{NODE_IOCTL_OTHER, "another ioctl", -ENOTTY, -ENOTTY, NULL, NULL},
	{NODE_MMAP_SHARED, "shared mmap", -ENODEV, -ENODEV, NULL, NULL},
	{NODE_MMAP_PRIVATE, "private mmap", -ENODEV, 0,
	 "FUSE has no mmap request: a private mapping of a direct-I/O file is "
	 "made in the kernel", NULL},
	{NODE_OPEN_O_DIRECT, "open O_DIRECT", -EINVAL, -EINVAL, NULL, NULL},
	{NODE_OPEN_O_TRUNC, "open O_TRUNC", 0, 0, NULL, NULL},
	{NODE_FLOCK_EX_NB, "flock", 0, 0, NULL, NULL},
	{NODE_SETFL_O_DIRECT, "fcntl F_SETFL O_DIRECT", -EINVAL, 0,
	 "FUSE lets its files take O_DIRECT later without asking the board", NULL},
	{NODE_FSTAT_IS_CHR, "fstat: a character device", 1, 0,
	 "a FUSE file that stats as a character device opens the device of its "
	 "st_rdev, not the board: the node stats as a regular file, so dd "
	 "without conv=notrunc fails where it ignores the refused ftruncate "
	 "of a device", NULL},
	{NODE_WRITE_4097_RUNS_ON, "write of 4097 running on unmapped", 4097, 4096,
	 NODE_SHORT_WRITE, "202"},
	{NODE_WRITE_8192_RUNS_ON, "write of 8192 running on unmapped", 8192, 4096,
	 NODE_SHORT_WRITE, "202"},
	{NODE_WRITE_1M_RUNS_ON, "write of 1 MiB running on unmapped", 1048576, 4096,
	 NODE_SHORT_WRITE, "202"},
	{NODE_WRITE_SSIZE_MAX_RUNS_ON, "write of SSIZE_MAX running on unmapped",
	 NODE_CALLS_32BIT ? 2147479552 : -EFAULT, NODE_CALLS_32BIT ? 4096 : -EFAULT,
	 NODE_CALLS_32BIT ? NODE_SHORT_WRITE : NULL, NODE_CALLS_32BIT ? "202" : "000"},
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
