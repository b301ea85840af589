/* Host stand-in: BIT(), an unsigned long as in the kernel. */
#ifndef KSTUB_LINUX_BITS_H
#define KSTUB_LINUX_BITS_H

#define BIT(nr)	(1UL << (nr))

#endif
