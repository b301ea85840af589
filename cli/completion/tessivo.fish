# fish completion for tessivo: the words come from the command itself
# (tessivo __complete), so they are the ones it takes. Where it says a path
# goes, the words are none and fish completes files. Each word comes with
# what it is after a tab, which fish shows beside it.
function __tessivo_words
    set -l words (commandline -opc) (commandline -ct)
    set -g __tessivo_words ($words[1] __complete $words[2..-1] 2>/dev/null)
    test "$__tessivo_words[1]" = words
end
complete -c tessivo -n __tessivo_words -f -a '$__tessivo_words[2..-1]'
