#!/usr/bin/env bash
# The shell's completion of tessivo command lines, as installed: cmake
# --install into a scratch prefix, the shell finds the script where the
# install put it and completes each line of the table with the installed
# command. Exits 77 when the shell, or bash-completion for bash, is not here.
#   completion_test.sh bash|fish BUILD PREFIX COMPLETION_DIR
set -euo pipefail
shell=$1 build=$2 prefix=$3 dir=$4

skip() {
	echo "SKIP: $*"
	exit 77
}
bash_completion=/usr/share/bash-completion/bash_completion
case $shell in
bash) [ -r $bash_completion ] || skip "no bash-completion ($bash_completion)" ;;
fish) command -v fish >/dev/null || skip "no fish" ;;
*) echo "usage: completion_test.sh bash|fish BUILD PREFIX COMPLETION_DIR" >&2; exit 2 ;;
esac

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" --component tessivo >/dev/null
export PATH=$prefix/bin:$PATH
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
touch "$files/node" "$files/other"

# The line up to the cursor, and what completes its last word, in any order.
cases=(
	"tessivo |set get off list demo cpu trigger help"
	"tessivo s|set"
	"tessivo set pu|purple"
	"tessivo set light-|light-yellow light-green light-cyan light-blue light-magenta"
	"tessivo --device /dev/null set or|orange"
	"tessivo demo |27 8 high mid low peak-wave red-blue"
	"tessivo demo --speed |slow moderate fast"
	"tessivo demo --speed=f|--speed=fast"
	"tessivo demo --speed=|--speed=slow --speed=moderate --speed=fast"
	"tessivo demo 8 --|--speed --device --help --version"
	"tessivo get --c|--code"
	"tessivo trigger |red green blue"
	"tessivo trigger red --l|--leds"
	"tessivo --|--device --help --version"
	"tessivo help c|cpu"
	"tessivo -- |set get off list demo cpu trigger help"
	"tessivo off |"
	"tessivo set red |"
	"tessivo cpu --interval |"
	"tessivo blink |"
	"tessivo --device $files/n|$files/node"
	"tessivo set red --device=$files/o|--device=$files/other"
)

# bash: bash-completion loads the script by the command's name on the first
# completion, and readline's split (at blanks, "=" a word of its own) is
# made here; fish: the script from its directory, split by fish itself.
complete_bash() {
	bash --norc --noprofile -c '
		BASH_COMPLETION_USER_DIR=$1
		source '"$bash_completion"'
		__load_completion tessivo || { echo "not loaded"; exit; }
		line=$2
		read -ra blanks <<<"$line"
		[[ $line == *" " ]] && blanks+=("")
		COMP_WORDS=()
		for word in "${blanks[@]}"; do
			while [[ $word == *=* ]]; do
				COMP_WORDS+=("${word%%=*}" "=")
				word=${word#*=}
			done
			COMP_WORDS+=("$word")
		done
		# a word that "=" ends is left out: the cursor stands on the "="
		[[ ${COMP_WORDS[-1]} == "" && ${COMP_WORDS[-2]} == "=" && $line != *" " ]] &&
			unset "COMP_WORDS[-1]"
		COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
		_tessivo tessivo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
		# readline puts a reply in place of what follows the "=", fish of the word
		before=
		[[ ${blanks[-1]} == *=* ]] && before=${blanks[-1]%%=*}=
		printf -- "$before%s\n" "${COMPREPLY[@]}"
	' bash "$prefix/${dir%/completions}" "$1"
}
complete_fish() {
	fish --no-config -c 'set -p fish_complete_path $argv[1]; complete --do-complete $argv[2]' \
		"$prefix/$dir" "$1"
}

# fish shows what each word is beside it: the text the help (or the list,
# for a colour's code) gives it, one line of it.
described=(
	"tessivo "
	"tessivo --"
	"tessivo demo 8 --"
	"tessivo trigger red --l"
	"tessivo set pu"
	"tessivo demo --speed "
)
texts=$({
	tessivo help
	for command in set get off list demo cpu trigger help; do tessivo help $command; done
	tessivo list
} | tr -s ' \n' '  ')

failed=0
if [ "$shell" = fish ]; then
	for line in "${described[@]}"; do
		while IFS=$'\t' read -r word description; do
			[ -n "$word" ] || continue
			if [ -z "$description" ] || [[ $texts != *"$description"* ]]; then
				echo "FAIL: '$line': $word is described as '$description', which the help does not say"
				failed=1
			fi
		done < <(complete_fish "$line")
	done
fi

for c in "${cases[@]}"; do
	line=${c%%|*} want=${c#*|}
	# the words alone, without what fish says of them
	got=$("complete_$shell" "$line" | cut -f1 | sed '/^$/d' | sort | tr '\n' ' ')
	want=$(tr ' ' '\n' <<<"$want" | sed '/^$/d' | sort | tr '\n' ' ')
	if [ "$got" != "$want" ]; then
		echo "FAIL: '$line': got '$got', want '$want'"
		failed=1
	fi
done
[ $failed -eq 0 ] && echo "all ${#cases[@]} lines complete as they should in $shell"
exit $failed
