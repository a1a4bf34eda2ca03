#!/bin/sh
# Runs a Windows console program under Wine, headless and quiet, in the
# Wine prefix of one build tree, finding DLLs in DLLDIR.
#   wine-run.sh WINE PREFIX DLLDIR PROGRAM [ARGUMENTS...]
# The exit status is the program's.  No X display is needed: the programs
# are console programs, and the .NET and HTML engine installers that a new
# prefix would offer are switched off.
set -eu
wine=$1
prefix=$2
dlldir=$3
shift 3
WINEPREFIX=$prefix
WINEARCH=win64
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
WINEPATH="Z:$dlldir"
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES WINEPATH
unset DISPLAY WAYLAND_DISPLAY 2>/dev/null || true
exec "$wine" "$@"
