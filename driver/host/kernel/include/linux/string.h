/* Host stand-in: the string helpers, the C library's. */
#ifndef KSTUB_LINUX_STRING_H
#define KSTUB_LINUX_STRING_H

#include <linux/types.h>

size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *dst, const char *src);
char *strchr(const char *s, int c);
size_t strcspn(const char *s, const char *reject);

#endif
