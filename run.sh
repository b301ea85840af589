#!/usr/bin/env bash
# Start Tessivo: install what is missing, build, then run the colour picker
#  - on the real board when its driver is loaded (/dev/tessivo is a device);
#  - on a first-generation Pi whose driver is not loaded: build and install
#    the Debian packages (the module through DKMS, loaded at every boot; the
#    picker in the desktop menu) unless they are installed, load the module,
#    then run the picker;
#  - anywhere else on the virtual board: /dev/tessivo served from user space
#    by the driver's own code, with a window showing the LED.
# Uses sudo when not root: for packages, modprobe and the virtual board's
# mount.  A user who is not root gets /dev/tessivo through
# the group gpio, as the udev rule gives it; run.sh creates the group and
# adds the user when needed, and starts the picker with it (sg) until the
# next login has it anyway.
set -euo pipefail
cd "$(dirname "$0")"

node=/dev/tessivo
picker=$PWD/build/gui/tessivo_gui
board=build/board/virtual/tessivo_board
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo

say() { printf 'run.sh: %s\n' "$*"; }
die() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }

has_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }

# The driver is for the BCM2835 of the first-generation Pi (and the Zero).
first_gen_pi() {
	case $(dpkg --print-architecture) in armel | armhf) ;; *) return 1 ;; esac
	grep -qa 'Raspberry Pi' /proc/device-tree/model 2>/dev/null &&
		grep -qa 'brcm,bcm2835' /proc/device-tree/compatible 2>/dev/null
}

module_loaded() { grep -q '^tessivo ' /proc/modules 2>/dev/null; }

# The node's group for this user: create gpio, join it.  Root needs neither.
ensure_gpio_group() {
	[ "$(id -u)" -eq 0 ] && return
	if ! getent group gpio >/dev/null; then
		say "creating the group gpio, which the udev rule gives /dev/tessivo"
		$sudo groupadd --system gpio
	fi
	if ! id -nG "$(id -un)" | tr ' ' '\n' | grep -qx gpio; then
		say "adding $(id -un) to the group gpio (for good: the next login has it)"
		$sudo usermod -aG gpio "$(id -un)"
	fi
}

# The picker's command line, with read-write access to the node: directly
# when this session has it, else with the node's group from the group
# database (sg runs it as a child of its own).
picker_command() {
	if [ "$(id -u)" -eq 0 ] || { [ -r $node ] && [ -w $node ]; }; then
		picker_cmd=("$picker")
		return
	fi
	local group
	group=$(stat -c %G $node)
	if [ "$group" != root ] && id -nG "$(id -un)" | tr ' ' '\n' | grep -qx "$group"; then
		picker_cmd=(sg "$group" -c "exec $(printf %q "$picker")")
		return
	fi
	die "$node is $(stat -c '%U:%G %a' $node); $(id -un) cannot open it read-write"
}

run_picker() {
	picker_command
	exec "${picker_cmd[@]}"
}

build() {
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j "$(nproc)" --target "$@"
}

# The picker on its own: a board is there already, or about to be.
build_picker() {
	has_display || die "the picker needs a display (DISPLAY or WAYLAND_DISPLAY)"
	build tessivo_gui
}

wait_for_node() {
	local i
	for i in $(seq 1 50); do
		"$@" && return 0
		sleep 0.1
	done
	return 1
}

if [ -n "$sudo" ] && ! command -v sudo >/dev/null; then
	die "not root and no sudo: install sudo (as root: apt-get install sudo) or run this as root"
fi
scripts/deps.sh run

# ---- the real board, driver loaded ------------------------------------------
if [ -c $node ]; then
	build_picker
	ensure_gpio_group
	run_picker
fi

# ---- a first-generation Pi, driver not loaded -------------------------------
# The tree's packages, installed at the tree's version?
installed() {
	local version p
	version=$(dpkg-parsechangelog -S Version)
	for p in tessivo-dkms tessivo-gui; do
		[ "$(dpkg-query -W -f='${Status} ${Version}' $p 2>/dev/null)" = \
			"install ok installed $version" ] || return 1
	done
}

if first_gen_pi && ! module_loaded; then
	has_display || die "the picker needs a display (DISPLAY or WAYLAND_DISPLAY)"
	if ! installed; then
		say "building the Debian packages tessivo-dkms and tessivo-gui"
		scripts/build-packages.sh build/packages
		say "installing tessivo-dkms: the module's source, which DKMS builds now" \
			"and for each new kernel, loaded at every boot, and its udev rule"
		say "installing tessivo-gui: the picker tessivo_gui, in the desktop menu"
		$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
			./build/packages/tessivo-dkms_*_all.deb \
			./build/packages/tessivo-gui_*_"$(dpkg --print-architecture)".deb
	fi
	# an earlier run.sh copied the rule into /etc, which would hide the package's
	if cmp -s driver/99-tessivo.rules /etc/udev/rules.d/99-tessivo.rules; then
		say "removing /etc/udev/rules.d/99-tessivo.rules: tessivo-dkms has it in /usr/lib"
		$sudo rm /etc/udev/rules.d/99-tessivo.rules
		$sudo udevadm control --reload-rules || true
	fi
	ensure_gpio_group
	say "loading the module (from now on it loads at boot)"
	$sudo modprobe tessivo ||
		die "no tessivo module for $(uname -r); DKMS's log: /var/lib/dkms/tessivo/*/build/make.log"
	$sudo udevadm settle || true
	wait_for_node test -c $node || die "the module is loaded but $node did not appear"
	picker=/usr/bin/tessivo_gui
	run_picker
fi
if module_loaded; then
	die "the tessivo module is loaded but $node is missing (is udev running?)"
fi

# ---- the virtual board --------------------------------------------------------
served() { grep -qs " $node fuse.tessivo_board " /proc/mounts; }
if served && [ -f $node ]; then
	build_picker
	say "a virtual board already serves $node; starting the picker"
	run_picker
fi

build tessivo_gui tessivo_board
ensure_gpio_group
if [ -n "$sudo" ]; then
	$sudo -v  # the password now, not from the background
fi

# sudo keeps neither the Wayland display nor the runtime dir; the board
# drops to this user (SUDO_UID) for everything but the mount
board_env=()
for v in DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_RUNTIME_DIR; do
	if [ -n "${!v:-}" ]; then
		board_env+=("$v=${!v}")
	fi
done
board_cmd=($sudo env "${board_env[@]}" "$board")

if ! has_display; then
	say "no display: the virtual board prints each colour here;" \
		"write one from another terminal, e.g. echo 210 > $node"
	exec "${board_cmd[@]}"
fi

# A Ctrl-C reaches the board itself; a TERM to this script is passed on.
stopping=
trap 'stopping=1; kill -TERM $board_pid 2>/dev/null || true' TERM
trap 'stopping=1' INT
"${board_cmd[@]}" &
board_pid=$!
# /proc, not kill -0: under sudo the board is root's
alive() { [ -e "/proc/$1" ]; }
wait_for_node eval 'served || ! alive $board_pid' || true
if ! served; then
	wait $board_pid || true
	die "the virtual board did not start"
fi

say "the LED view shows the board; close it or press Ctrl-C to end the run"
picker_command
# a group of its own, so that sg's child goes with it at the end
setsid "${picker_cmd[@]}" &
picker_pid=$!

# The run ends with the board; quitting the picker leaves the LED lit.
while alive $board_pid; do
	wait -n $board_pid ${picker_pid:-} 2>/dev/null || true
	if [ -n "${picker_pid:-}" ] && ! alive "$picker_pid"; then
		wait "$picker_pid" 2>/dev/null || true
		picker_pid=
		if [ -z "$stopping" ] && alive $board_pid; then
			say "the picker has quit; the LED keeps its colour." \
				"Close the LED view or press Ctrl-C to stop the virtual board"
		fi
	fi
done
wait $board_pid 2>/dev/null || true
if [ -n "${picker_pid:-}" ]; then
	kill -TERM -- "-$picker_pid" 2>/dev/null || true
	wait "$picker_pid" 2>/dev/null || true
fi
