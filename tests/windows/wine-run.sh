#!/bin/sh
# Runs a command under wine with a wineserver of its own. Wine makes sockets
# in the wineserver, so a server started elsewhere (in another network
# namespace) must not be reused, and ours must not outlive the command.
#   unshare -n sh -c 'ip link set lo up && exec sh wine-run.sh wine prog.exe'
export WINEDEBUG=-all
wineserver -k 2>/dev/null
"$@"
status=$?
wineserver -k 2>/dev/null
exit $status
