/*
 * Host stand-in: module information and parameters.  Information lands in
 * the section kstub_modinfo as "tag=value", as modinfo shows it; each
 * parameter also in kstub_params, where the host loader finds it by name
 * and sets it before init_module, as the kernel's loader does.
 */
#ifndef KSTUB_LINUX_MODULEPARAM_H
#define KSTUB_LINUX_MODULEPARAM_H

#include <linux/compiler.h>
#include <linux/types.h>

#define MODULE_INFO(tag, info)						\
	static const char __UNIQUE_ID(tag)[] __used			\
	__attribute__((__section__("kstub_modinfo"), __aligned__(1))) =	\
		#tag "=" info

struct module;

struct kstub_param {
	/* the section holds every image's linked in: each knows its own */
	const struct module *owner;
	const char *name;
	/* 0, or -EINVAL when val is no value of the parameter's type */
	int (*set)(const char *val, void *arg);
	void *arg;
	size_t size;
};

int kstub_param_set_uint(const char *val, void *arg);

/* the permission only shapes the sysfs file, which the stand-in has not */
#define module_param(name, type, perm)					\
	static const struct kstub_param __UNIQUE_ID(kstub_param) __used	\
	__attribute__((__section__("kstub_params"),			\
		       __aligned__(sizeof(void *)))) =			\
		{ THIS_MODULE, #name, kstub_param_set_##type, &(name),	\
		  sizeof(name) };					\
	MODULE_INFO(parmtype, #name ":" #type)

#define MODULE_PARM_DESC(_parm, desc)	MODULE_INFO(parm, #_parm ":" desc)

#endif
