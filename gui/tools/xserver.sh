# shellcheck shell=bash
# Sourced by the tools that run a program on an X server of their own:
# fail, and start_xvfb, which starts Xvfb, stops it (and the pids in
# $stop) at the exit, removes the caller's scratch directory $tmp, and
# exports DISPLAY.
# shellcheck disable=SC2154 # tmp is the caller's

fail() {
	echo "FAIL: $*" >&2
	exit 1
}

stop=()
stop_all() {
	local pid
	for pid in "${stop[@]}"; do
		kill "$pid" 2>/dev/null || true
	done
	wait 2>/dev/null || true
	rm -rf "$tmp"
}

# start_xvfb WxH: Xvfb picks a free display itself and reports its number
# once it listens. -noreset: a polling xwininfo is often the last client to
# leave, and a reset then can refuse the next program's connection.
start_xvfb() {
	trap stop_all EXIT
	Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
	stop+=($!)
	local _
	for _ in $(seq 200); do
		[ -s "$tmp/display" ] && break
		kill -0 "${stop[-1]}" 2>/dev/null || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
		sleep 0.05
	done
	[ -s "$tmp/display" ] || fail "Xvfb reported no display"
	DISPLAY=:$(head -1 "$tmp/display")
	export DISPLAY
}
