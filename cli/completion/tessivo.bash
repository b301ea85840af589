# bash completion for tessivo: the words come from the command itself
# (tessivo __complete), so they are the ones it takes.
_tessivo() {
	local cur prev words cword split
	_init_completion -s || return

	# an option's value after "=" is completed as a word of its own
	local -a ask=("${words[@]:1:cword-1}")
	if [[ $split == true ]]; then
		ask+=("$prev" "$cur")
	else
		ask+=("$cur")
	fi
	local -a reply
	mapfile -t reply < <("$1" __complete "${ask[@]}" 2>/dev/null)
	case ${reply[0]-} in
	files) _filedir ;;
	# each word without what it is, which only fish shows
	words) COMPREPLY=("${reply[@]:1}") && COMPREPLY=("${COMPREPLY[@]%%$'\t'*}") ;;
	esac
} &&
	complete -F _tessivo tessivo
