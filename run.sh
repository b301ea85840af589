#!/usr/bin/env bash
# Start Tessivo: install what is missing, build, then run the colour picker
#  - on a first-generation Pi: build and install the Debian packages (the
#    module through DKMS, loaded at every boot; the command; the picker in
#    the desktop menu) unless they are installed at the tree's version,
#    load the module (again, when it is the earlier packages' and unused),
#    then run the picker; without a display (over SSH) the module and the
#    command only, with no Qt: the LED shows a few colours, and run.sh says
#    what to run next. A module loaded by hand, with no package, is left
#    as it is and taken as below;
#  - on the real board when its driver is loaded (/dev/tessivo is a device);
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
# The device tree as sysfs has it (/proc/device-tree links there).
first_gen_pi() {
	local dt=/sys/firmware/devicetree/base
	case $(dpkg --print-architecture) in armel | armhf) ;; *) return 1 ;; esac
	grep -qa 'Raspberry Pi' $dt/model 2>/dev/null &&
		grep -qa 'brcm,bcm2835' $dt/compatible 2>/dev/null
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

# A command line with read-write access to the node: directly when this
# session has it, else with the node's group from the group database (sg
# runs it as a child of its own).
node_command() {
	if [ "$(id -u)" -eq 0 ] || { [ -r $node ] && [ -w $node ]; }; then
		node_cmd=("$@")
		return
	fi
	local group
	group=$(stat -c %G $node)
	if [ "$group" != root ] && id -nG "$(id -un)" | tr ' ' '\n' | grep -qx "$group"; then
		node_cmd=(sg "$group" -c "exec $(printf '%q ' "$@")")
		return
	fi
	die "$node is $(stat -c '%U:%G %a' $node); $(id -un) cannot open it read-write"
}

run_picker() {
	node_command "$picker"
	exec "${node_cmd[@]}"
}

# Without a display: a few colours on the LED with the command, then the
# colour it had, and what to run next.
show_led() {
	local tessivo=$1 was c shown=$1
	[ "$tessivo" != /usr/bin/tessivo ] || shown=tessivo
	node_command "$tessivo" get
	was=$("${node_cmd[@]}") || die "$tessivo get failed"
	say "the LED shows red, green, blue and white for a second each, then ${was#* } again"
	for c in red green blue white "${was%% *}"; do
		node_command "$tessivo" set "$c"
		"${node_cmd[@]}" || die "$tessivo set $c failed"
		sleep 1
	done
	say "if it did, the board works. Next, for example:"
	printf '    %-36s # %s\n' "$shown set orange" "$shown list: the 27 colours" \
		"$shown demo peak-wave --speed fast" "until Ctrl-C" \
		"sudo systemctl enable --now tessivo-cpu.service" "the CPU load, from boot"
	if [ "$(id -u)" -ne 0 ] && ! id -nG | tr ' ' '\n' | grep -qx "$(stat -c %G $node)"; then
		say "log in again first: this session is not yet in the group $(stat -c %G $node)"
	fi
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

# udev applies the module's rule: the module loaded at boot, the node's
# group and mode.  Without udevadm (a container, a system without udev)
# nothing does: say what that means, once, and go on without it.
has_udev() { command -v udevadm >/dev/null; }
udev_said=
run_udevadm() {
	if has_udev; then
		$sudo udevadm "$@" || true
	elif [ -z "$udev_said" ]; then
		udev_said=1
		say "no udevadm: udev does not run here, so the module does not load at boot" \
			"and the kernel makes $node alone: root's, mode 0600, not the group gpio's;" \
			"installing udev (apt-get install udev) gives both"
	fi
}

package_installed() {
	dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -qx 'install ok installed'
}

if [ -n "$sudo" ] && ! command -v sudo >/dev/null; then
	die "not root and no sudo: install sudo (as root: apt-get install sudo) or run this as root"
fi

# On a first-generation Pi the packages, unless the module was loaded by
# hand: the module's and the command's, and the picker's with a display
# (or when it is installed already, to keep it at the same version).
pi_packages=()
if first_gen_pi && { ! module_loaded || package_installed tessivo-dkms; }; then
	pi_packages=(tessivo-dkms tessivo)
	if has_display || package_installed tessivo-gui; then
		pi_packages+=(tessivo-gui)
	fi
fi
if [ ${#pi_packages[@]} -eq 2 ] || { ! has_display && [ -c $node ]; }; then
	scripts/deps.sh headless
else
	scripts/deps.sh run
fi

# ---- a first-generation Pi: the tree's packages -------------------------------
# Installed, each at the tree's version?
installed() {
	local version p
	version=$(scripts/build-packages.sh --version)
	for p in "${pi_packages[@]}"; do
		[ "$(dpkg-query -W -f='${Status} ${Version}' "$p" 2>/dev/null)" = \
			"install ok installed $version" ] || return 1
	done
}

if [ ${#pi_packages[@]} -gt 0 ]; then
	if ! installed; then
		options=(--no-board)
		[ ${#pi_packages[@]} -eq 3 ] || options+=(--no-gui)
		say "building the Debian packages ${pi_packages[*]}"
		scripts/build-packages.sh "${options[@]}" build/packages
		say "installing tessivo-dkms: the module's source, which DKMS builds now" \
			"and for each new kernel, loaded at every boot, and its udev rule"
		say "installing tessivo: the command tessivo, and tessivo-cpu.service (not enabled)"
		[ ${#pi_packages[@]} -eq 2 ] ||
			say "installing tessivo-gui: the picker tessivo_gui, in the desktop menu"
		debs=()
		for p in "${pi_packages[@]}"; do
			debs+=(./build/packages/"$p"_*.deb)
		done
		# an earlier commit checked out is a downgrade, and this tree's all the same
		$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --allow-downgrades "${debs[@]}"
	fi
	# an earlier run.sh copied the rule into /etc, which would hide the package's
	if cmp -s driver/99-tessivo.rules /etc/udev/rules.d/99-tessivo.rules; then
		say "removing /etc/udev/rules.d/99-tessivo.rules: tessivo-dkms has it in /usr/lib"
		$sudo rm /etc/udev/rules.d/99-tessivo.rules
		run_udevadm control --reload-rules
	fi
	ensure_gpio_group
	# After an upgrade DKMS has built the new module; the loaded one is the
	# earlier packages' until it is loaded again.
	built=$(modinfo -F srcversion tessivo 2>/dev/null || true)
	if module_loaded && [ -n "$built" ] &&
		[ "$(cat /sys/module/tessivo/srcversion 2>/dev/null)" != "$built" ]; then
		if [ "$(cat /sys/module/tessivo/refcnt 2>/dev/null || echo 1)" -eq 0 ] &&
			$sudo modprobe -r tessivo; then
			say "unloaded the earlier packages' module"
		else
			say "the module loaded is the earlier packages': /dev/tessivo is open, so the new" \
				"one loads at the next boot (or close the programs that use the LED and run" \
				"'sudo modprobe -r tessivo && sudo modprobe tessivo')"
		fi
	fi
	if ! module_loaded; then
		say "loading the module$(has_udev && echo ' (from now on it loads at boot)')"
		$sudo modprobe tessivo ||
			die "no tessivo module for $(uname -r); DKMS's log: /var/lib/dkms/tessivo/*/build/make.log"
	fi
	run_udevadm settle
	wait_for_node test -c $node || die "the module is loaded but $node did not appear"
	if ! has_display; then
		show_led /usr/bin/tessivo
		exit 0
	fi
	picker=/usr/bin/tessivo_gui
	run_picker
fi

# ---- the real board, driver loaded --------------------------------------------
if [ -c $node ]; then
	ensure_gpio_group
	if ! has_display; then
		# the command alone, without Qt
		cmake -S . -B build/headless -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIVO_GUI=OFF \
			-DTESSIVO_VIRTUAL_BOARD=OFF -DBUILD_TESTING=OFF >/dev/null
		cmake --build build/headless -j "$(nproc)" --target tessivo
		show_led "$PWD/build/headless/cli/tessivo"
		exit 0
	fi
	build_picker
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
node_command "$picker"
# a group of its own, so that sg's child goes with it at the end
setsid "${node_cmd[@]}" &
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
