# Sourced by the board tooling: where downloads, the 6.12 build and the armel
# root are kept, outside the tree ($TESSIVO_CACHE moves it).
# shellcheck shell=bash
cache=${TESSIVO_CACHE:-${XDG_CACHE_HOME:-${HOME:-/var/tmp}/.cache}/tessivo}
