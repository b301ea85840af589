# Sourced by the board scripts: need_tools TOOL... installs the packages
# (scripts/deps.sh) when any tool is missing, so a clean machine runs them,
# and puts the sbin directories on PATH. The caller sets $repo and say().
# shellcheck shell=bash
need_tools() {
	local t
	for t in "$@"; do
		if ! command -v "$t" >/dev/null && ! [ -x "/usr/sbin/$t" ] && ! [ -x "/sbin/$t" ]; then
			say "installing packages ($t is missing)"
			"$repo/scripts/deps.sh" >&2
			break
		fi
	done
	PATH=$PATH:/usr/sbin:/sbin
}
