// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * A udev rules file applied to the kernel's own uevents as udev applies
 * it, for the keys a trigger rule needs: ACTION, SUBSYSTEM and KERNEL
 * matched (== and !=, shell patterns, "|" between alternatives) and
 * ATTR{file} assigned.  The guest has no udev; this lets the real kernel's
 * events, not made-up ones, meet the tree's rule.  A key or a line it
 * cannot read is refused rather than skipped, so that a rule it does not
 * understand fails the check instead of passing it by doing nothing.
 */
#include "board-check.h"

#include <fnmatch.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#define RULES_MAX 8
#define RULE_KEYS 8

struct rule_key {
	char name[16];
	char attr[64];		/* ATTR's file */
	char op[3];
	char value[128];
};

struct rule {
	int number;	/* from 1, in the file's order */
	int nkeys;
	struct rule_key keys[RULE_KEYS];
};

struct uevent {
	char action[16];
	char devpath[256];
	char subsystem[32];
};

int uevents_open(void)
{
	struct sockaddr_nl sa = { .nl_family = AF_NETLINK, .nl_groups = 1 };
	int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
			NETLINK_KOBJECT_UEVENT);

	if (fd >= 0 && bind(fd, (struct sockaddr *)&sa, sizeof(sa))) {
		close(fd);
		fd = -1;
	}
	return fd;
}

static int copy_word(char *out, size_t size, const char *p, size_t len)
{
	if (len >= size)
		return 0;
	memcpy(out, p, len);
	out[len] = 0;
	return 1;
}

static int key_known(const struct rule_key *k)
{
	int match = !strcmp(k->op, "==") || !strcmp(k->op, "!=");

	if (!strcmp(k->name, "ATTR"))
		return k->attr[0] && !strcmp(k->op, "=");
	return !k->attr[0] && match &&
	       (!strcmp(k->name, "ACTION") || !strcmp(k->name, "SUBSYSTEM") ||
		!strcmp(k->name, "KERNEL"));
}

/* One rule's line into its keys; 0 with why in err when it cannot be. */
static int parse_rule(char *p, struct rule *r, char *err, size_t size)
{
	struct rule_key *k;
	size_t len;
	char *end;

	for (r->nkeys = 0;; r->nkeys++) {
		p += strspn(p, " \t,");
		if (!*p && !r->nkeys)
			snprintf(err, size, "rule %d: no keys", r->number);
		if (!*p)
			return r->nkeys > 0;
		if (r->nkeys == RULE_KEYS) {
			snprintf(err, size, "rule %d: more than %d keys", r->number, RULE_KEYS);
			return 0;
		}
		k = &r->keys[r->nkeys];
		k->attr[0] = 0;
		len = strcspn(p, "{=!+-:, \t");
		if (!len || !copy_word(k->name, sizeof(k->name), p, len))
			goto bad;
		p += len;
		if (*p == '{') {
			len = strcspn(++p, "}");
			if (p[len] != '}' || !copy_word(k->attr, sizeof(k->attr), p, len))
				goto bad;
			p += len + 1;
		}
		p += strspn(p, " \t");
		len = strspn(p, "=!+-:");
		if (!len || !copy_word(k->op, sizeof(k->op), p, len))
			goto bad;
		p += len;
		p += strspn(p, " \t");
		end = *p == '"' ? strchr(p + 1, '"') : NULL;
		if (!end || !copy_word(k->value, sizeof(k->value), p + 1, (size_t)(end - p - 1)))
			goto bad;
		p = end + 1;
		if (!key_known(k)) {
			snprintf(err, size,
				 "rule %d: %s%s%s%s%s: only ACTION, SUBSYSTEM, KERNEL == or != and ATTR{file}= are applied here",
				 r->number, k->name, k->attr[0] ? "{" : "", k->attr,
				 k->attr[0] ? "}" : "", k->op);
			return 0;
		}
	}
bad:
	snprintf(err, size, "rule %d: cannot read the key at \"%.40s\"", r->number, p);
	return 0;
}

/* The rules of a file: their number, or -1 with why in err. */
static int read_rules(const char *path, struct rule *rules, char *err, size_t size)
{
	static char text[4096];
	char *line, *next, *c;
	int n = 0;

	if (read_file(path, text, sizeof(text)) < 0) {
		snprintf(err, size, "%s: %s", path, strerror(errno));
		return -1;
	}
	/* a line ending in a backslash goes on in the next */
	while ((c = strstr(text, "\\\n")))
		c[0] = c[1] = ' ';
	for (line = text; line; line = next) {
		next = strchr(line, '\n');
		if (next)
			*next++ = 0;
		line += strspn(line, " \t");
		if (!*line || *line == '#')
			continue;
		if (n == RULES_MAX) {
			snprintf(err, size, "%s: more than %d rules", path, RULES_MAX);
			return -1;
		}
		rules[n].number = n + 1;
		if (!parse_rule(line, &rules[n], err, size))
			return -1;
		n++;
	}
	return n;
}

static int pattern_match(const char *patterns, const char *value)
{
	char buf[128], *alt, *save;

	if (!*patterns)
		return !*value;
	snprintf(buf, sizeof(buf), "%s", patterns);
	for (alt = strtok_r(buf, "|", &save); alt; alt = strtok_r(NULL, "|", &save))
		if (!fnmatch(alt, value, 0))
			return 1;
	return 0;
}

static int rule_matches(const struct rule *r, const struct uevent *e)
{
	const char *sysname = strrchr(e->devpath, '/');
	const char *value;
	int i;

	sysname = sysname ? sysname + 1 : e->devpath;
	for (i = 0; i < r->nkeys; i++) {
		const struct rule_key *k = &r->keys[i];

		if (!strcmp(k->name, "ATTR"))
			continue;
		value = !strcmp(k->name, "ACTION")    ? e->action :
			!strcmp(k->name, "SUBSYSTEM") ? e->subsystem :
							sysname;
		if (pattern_match(k->value, value) != !strcmp(k->op, "=="))
			return 0;
	}
	return 1;
}

/* The next waiting uevent's properties; 0 when none waits. */
static int uevent_next(int fd, struct uevent *e)
{
	char buf[8192], *p;
	ssize_t n = recv(fd, buf, sizeof(buf) - 1, 0);

	if (n <= 0)
		return 0;
	buf[n] = 0;
	memset(e, 0, sizeof(*e));
	/* "add@/devices/..." first, then NAME=value strings */
	for (p = buf + strlen(buf) + 1; p < buf + n; p += strlen(p) + 1) {
		if (!strncmp(p, "ACTION=", 7))
			snprintf(e->action, sizeof(e->action), "%s", p + 7);
		else if (!strncmp(p, "DEVPATH=", 8))
			snprintf(e->devpath, sizeof(e->devpath), "%s", p + 8);
		else if (!strncmp(p, "SUBSYSTEM=", 10))
			snprintf(e->subsystem, sizeof(e->subsystem), "%s", p + 10);
	}
	return 1;
}

static int attr_write(const char *devpath, const char *attr, const char *value)
{
	char path[384];
	int fd, ok;

	snprintf(path, sizeof(path), "/sys%s/%s", devpath, attr);
	fd = open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return 0;
	ok = write(fd, value, strlen(value)) == (ssize_t)strlen(value);
	close(fd);
	return ok;
}

int rules_apply(int fd, const char *path, char *detail, size_t size)
{
	static struct rule rules[RULES_MAX];
	struct uevent e;
	size_t len = 0;
	int nrules, events = 0, done = 0, r, i;

	detail[0] = 0;
	nrules = read_rules(path, rules, detail, size);
	if (nrules < 0)
		return -1;
	while (uevent_next(fd, &e)) {
		events++;
		for (r = 0; r < nrules; r++) {
			if (!rule_matches(&rules[r], &e))
				continue;
			for (i = 0; i < rules[r].nkeys; i++) {
				const struct rule_key *k = &rules[r].keys[i];
				int ok;

				if (strcmp(k->name, "ATTR"))
					continue;
				ok = attr_write(e.devpath, k->attr, k->value);
				done += ok;
				len += snprintf(detail + len, len < size ? size - len : 0,
						"%s%s %s %s{%s}=\"%s\"%s", len ? "; " : "",
						e.action, e.devpath, k->name, k->attr, k->value,
						ok ? "" : " (write failed)");
			}
		}
	}
	snprintf(detail + (len < size ? len : size - 1), len < size ? size - len : 1,
		 "%s%d uevents, %d rules", len ? "; " : "", events, nrules);
	return done;
}
