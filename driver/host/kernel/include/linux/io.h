/*
 * Host stand-in: device memory.  ioremap of the BCM2835 GPIO block returns
 * the stand-in's register buffer; every 32-bit store to it is recorded.
 */
#ifndef KSTUB_LINUX_IO_H
#define KSTUB_LINUX_IO_H

#include <asm/barrier.h>
#include <linux/types.h>

void __iomem *ioremap(phys_addr_t phys, size_t size);
void iounmap(volatile void __iomem *addr);

u32 kstub_mmio_read32(const volatile void __iomem *addr);
void kstub_mmio_write32(u32 value, volatile void __iomem *addr);

/* ordered accessors: barrier before a store, after a load */
static inline u32 readl(const volatile void __iomem *addr)
{
	u32 v = kstub_mmio_read32(addr);

	rmb();
	return v;
}

static inline void writel(u32 value, volatile void __iomem *addr)
{
	wmb();
	kstub_mmio_write32(value, addr);
}

static inline u32 readl_relaxed(const volatile void __iomem *addr)
{
	return kstub_mmio_read32(addr);
}

static inline void writel_relaxed(u32 value, volatile void __iomem *addr)
{
	kstub_mmio_write32(value, addr);
}

#define ioread32(addr)		readl(addr)
#define iowrite32(v, addr)	writel((v), (addr))

#endif
