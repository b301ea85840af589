# Sourced by the board tests: host_check NAME GOT WANT prints a check of the
# host's in the board test's own form, one "ok"/"FAIL" line, and counts a
# failure in the caller's $fails.
# shellcheck shell=bash
host_check() {
	local name=$1 got=$2 want=$3
	if [ "$got" = "$want" ]; then
		echo "ok   $name: $got"
	else
		echo "FAIL $name: got '$got', want '$want'"
		fails=$((fails + 1))
	fi
}
