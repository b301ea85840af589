// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * The calls of node_calls.h, one per row, the same on the real node and on
 * the virtual board.  Plain C, so that the emulated board's static guest
 * and the host's tests build the same runner.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "node_calls.h"

/* an error of the open itself, kept apart from any call's -errno */
#define NODE_OPEN_FAILED(err) (-1000L - (err))

/*
 * Two pages, the second unmapped: bytes that end at the first's end fault
 * past them.  Low in the address space where it is free, so that on 32 bits
 * a count of SSIZE_MAX from there still ends inside user space.
 */
static char *fault_pages(long page)
{
	const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
	char *p = mmap((void *)0x10000000, 2 * page, PROT_READ | PROT_WRITE,
		       flags | MAP_FIXED_NOREPLACE, -1, 0);

	if (p == MAP_FAILED)
		p = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, flags, -1, 0);
	if (p == MAP_FAILED)
		return NULL;
	munmap(p + page, page);
	return p;
}

/* A write of "202" whose buffer is mapped for 4096 bytes and then not. */
static long runs_on(int fd, char *edge, size_t count)
{
	memcpy(edge - 4096, "202", 3);
	return write(fd, edge - 4096, count);
}

static long maps(int fd, int flags)
{
	void *p = mmap(NULL, 4096, PROT_READ, flags, fd, 0);

	if (p == MAP_FAILED)
		return -1;
	munmap(p, 4096);
	return 0;
}

static long opens(const char *path, int flags)
{
	int other = open(path, flags);

	if (other < 0)
		return -1;
	close(other);
	return 0;
}

static long call_on(int fd, enum node_call call, const char *path, char *edge)
{
	struct stat st;
	char buf[8];
	int n = 0;

	switch (call) {
	case NODE_PWRITE_AT_1:
		return pwrite(fd, "2", 1, 1);
	case NODE_PREAD_AT_1:
		return pread(fd, buf, sizeof(buf), 1);
	case NODE_LSEEK_SET_1:
		return lseek(fd, 1, SEEK_SET);
	case NODE_WRITE_THIRD_BYTE_FAULTS:
		memcpy(edge - 2, "22", 2);
		return write(fd, edge - 2, 3);
	case NODE_READ_SECOND_BYTE_FAULTS:
		return read(fd, edge - 1, 3);
	case NODE_FTRUNCATE:
		return ftruncate(fd, 0);
	case NODE_TRUNCATE:
		return truncate(path, 0);
	case NODE_FSYNC:
		return fsync(fd);
	case NODE_FDATASYNC:
		return fdatasync(fd);
	case NODE_FIONREAD:
		return ioctl(fd, FIONREAD, &n);
	case NODE_IOCTL_OTHER:
		return ioctl(fd, _IO('T', 0x7f));
	case NODE_MMAP_SHARED:
		return maps(fd, MAP_SHARED);
	case NODE_MMAP_PRIVATE:
		return maps(fd, MAP_PRIVATE);
	case NODE_OPEN_O_DIRECT:
		return opens(path, O_RDWR | O_DIRECT);
	case NODE_OPEN_O_TRUNC:
		return opens(path, O_WRONLY | O_TRUNC);
	case NODE_FLOCK_EX_NB:
		return flock(fd, LOCK_EX | LOCK_NB);
	case NODE_SETFL_O_DIRECT:
		return fcntl(fd, F_SETFL, O_DIRECT);
	case NODE_FSTAT_IS_CHR:
		return fstat(fd, &st) == 0 ? S_ISCHR(st.st_mode) : -1;
	case NODE_WRITE_4097_RUNS_ON:
		return runs_on(fd, edge, 4097);
	case NODE_WRITE_8192_RUNS_ON:
		return runs_on(fd, edge, 8192);
	case NODE_WRITE_1M_RUNS_ON:
		return runs_on(fd, edge, 1 << 20);
	case NODE_WRITE_SSIZE_MAX_RUNS_ON:
		return runs_on(fd, edge, SSIZE_MAX);
	}
	errno = EDOM;
	return -1;
}

long node_call_run(enum node_call call, const char *path)
{
	long page = sysconf(_SC_PAGESIZE), r;
	char *pages = fault_pages(page);
	int fd, err;

	if (!pages)
		return NODE_OPEN_FAILED(errno);
	fd = open(path, O_RDWR);
	if (fd < 0) {
		err = errno;
		munmap(pages, page);
		return NODE_OPEN_FAILED(err);
	}
	errno = 0;
	r = call_on(fd, call, path, pages + page);
	if (r < 0)
		r = -errno;
	close(fd);
	munmap(pages, page);
	return r;
}
