#!/bin/sh
# Makes the wine prefix that the Windows tests run in, once. No display is
# needed: the tests start console programs only.
set -e
export WINEPREFIX="$1" WINEDEBUG=-all
# Neither .NET nor the HTML engine is wanted; skip their install prompts.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
[ -f "$WINEPREFIX/system.reg" ] || wineboot --init
wineserver -w
