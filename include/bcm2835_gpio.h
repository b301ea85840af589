/* SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause) */
/*
 * The BCM2835's GPIO block and the board's wiring on it, as every tool sees
 * them: the stand-in kernel's model of the block, the virtual board, the
 * emulated board's guest program and judge.  Plain C macros, for C and C++
 * alike.  The module keeps its own, as a driver does (its DKMS source is
 * driver/ alone); the host suites run it on the stand-in's model of this
 * map, so a difference between the two fails them.
 */
#ifndef TESSIVO_BCM2835_GPIO_H
#define TESSIVO_BCM2835_GPIO_H

/* ---- the GPIO block: physical address as seen by the ARM core --------- */

#define BCM2835_GPIO_PHYS	0x20200000u
#define BCM2835_GPIO_SIZE	0xb4u
#define BCM2835_GPIO_LINES	54u

/* function select: ten lines a register, three bits a line */
#define BCM2835_GPFSEL0		0x00u
#define BCM2835_GPFSEL(line)	((unsigned)(line) / 10u * 4u)
#define BCM2835_GPFSEL_SHIFT(line) ((unsigned)(line) % 10u * 3u)
#define BCM2835_GPFSEL_MASK	7u
#define BCM2835_GPFSEL_INPUT	0u
#define BCM2835_GPFSEL_OUTPUT	1u

/* lines 0..31: a store of 1 bits to GPSET0 drives them high, to GPCLR0
 * low; GPLEV0 reads their levels */
#define BCM2835_GPSET0		0x1cu
#define BCM2835_GPCLR0		0x28u
#define BCM2835_GPLEV0		0x34u
#define BCM2835_GPIO_BIT(line)	(1u << (line))

/* the system timer: its free-running microsecond counter, low word */
#define BCM2835_SYSTMR_PHYS	0x20003000u
#define BCM2835_SYSTMR_CLO	0x04u

/* ---- the board: the LED's three lines, red, green, blue -------------- */

#define BOARD_RED_GPIO		17u
#define BOARD_GREEN_GPIO	27u
#define BOARD_BLUE_GPIO		22u
/* Green's header pin 13 is GPIO 21 on the first Model B (revision 1); the
 * module is loaded with green_gpio=21 there.  Same function select as 27. */
#define BOARD_GREEN_GPIO_B_REV1	21u

/*
 * The channels in the order of a colour code's digits, the one table every
 * tool indexes; constexpr in C++, so that derived tables are constants too.
 */
struct board_channel {
	const char *name;
	unsigned int gpio;
};

#ifdef __cplusplus
#define BOARD_TABLE constexpr
#else
#define BOARD_TABLE static const
#endif
BOARD_TABLE struct board_channel board_channels[3] = {
	{ "red", BOARD_RED_GPIO },
	{ "green", BOARD_GREEN_GPIO },
	{ "blue", BOARD_BLUE_GPIO },
};
#undef BOARD_TABLE

#endif
