/*
 * The module built once for each HZ a kernel can be configured with, each
 * image under names of its own, so that one board can load any of them.
 */
#ifndef TESSIVO_BOARD_MODULE_IMAGE_H
#define TESSIVO_BOARD_MODULE_IMAGE_H

#ifdef __cplusplus
extern "C" {
#endif

struct module_image {
	int hz;
	int (*load)(void);	/* tessivo_host_load of that image */
	int (*unload)(void);
};

/* every image built, in the build's order, then NULL */
extern const struct module_image *const module_images[];

#ifdef __cplusplus
}
#endif

#endif
