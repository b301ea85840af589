# Sourced by the board tooling: the Debian archives this machine's apt
# already uses, for any release, so roots and kernel fetches of another
# release come from the same mirror without naming one here.
# shellcheck shell=bash

# The host's own release, e.g. bookworm.
host_release() {
	(. /etc/os-release && echo "${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}")
}

# "deb URL SUITE main" lines for RELEASE: each suite of the host's release
# (bookworm, bookworm-updates, bookworm-security) at the same URL, renamed
# (trixie, trixie-updates, trixie-security). $TESSIVO_DEBIAN_MIRROR, when
# set, replaces the main archive's URL. Fails when apt names no archive.
release_sources() {
	local release=$1 host
	host=$(host_release)
	apt-cache policy 2>/dev/null | awk -v h="$host" -v r="$release" \
		-v m="${TESSIVO_DEBIAN_MIRROR:-}" '
		$2 ~ /^https?:/ && $3 ~ /\/main$/ {
			suite = $3; sub(/\/main$/, "", suite)
			if (suite != h && index(suite, h "-") != 1) next
			suite = r substr(suite, length(h) + 1)
			url = $2
			if (m != "" && suite == r) url = m
			if (!((url, suite) in seen)) {
				seen[url, suite] = 1
				printf "deb %s %s main\n", url, suite
				found = 1
			}
		}
		END { exit !found }' ||
		{ echo "apt-sources: no Debian archive for $host in apt-cache policy (apt-get update)" >&2; return 1; }
}
