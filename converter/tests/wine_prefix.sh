#!/usr/bin/env bash
# The Wine the Windows tests of romcast run under: `start PREFIX` makes a fresh prefix there and
# starts its wineserver once for the whole test run, so that each run of romcast.exe only
# connects to it; `stop PREFIX` ends that server. Wine's own output goes to PREFIX.log, so that
# nothing Wine leaves running holds the test's output open.
set -euo pipefail

usage() { echo "usage: $0 start|stop PREFIX" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
prefix=$(realpath -m -- "$2")
export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono or Gecko to install, no window to open: a console program needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
for tool in wine wineserver wineboot; do
  command -v "$tool" >/dev/null || { echo "$0: $tool not found: make test installs it (tools/packages-windows.txt)" >&2; exit 1; }
done

case $action in
  start)
    # An old server of this prefix would hold on to the prefix being replaced.
    wineserver -k >/dev/null 2>&1 || true
    rm -rf -- "$prefix"
    mkdir -p -- "$prefix"
    # Kept for the run, and ended by itself a minute after its last client if `stop` never comes.
    if ! wineserver -p60 </dev/null >"$prefix.log" 2>&1; then
      echo "$0: wineserver did not start:" >&2
      cat -- "$prefix.log" >&2
      exit 1
    fi
    if ! wineboot --init </dev/null >>"$prefix.log" 2>&1; then
      echo "$0: wineboot failed to make the prefix $prefix:" >&2
      cat -- "$prefix.log" >&2
      exit 1
    fi
    echo "Wine prefix $prefix made, its wineserver started"
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    echo "wineserver of $prefix stopped"
    ;;
  *)
    usage
    ;;
esac
