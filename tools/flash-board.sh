#!/usr/bin/env bash
# Flashes a board with a flasher ELF through a GDB server and checks the flash over the debugger
# (the steps are tools/flash-board.gdb): on the simulated board, which it starts as
# `boardsim --gdb 127.0.0.1:0` on a free loopback port, or on a real board behind OpenOCD.
#
# Usage: tools/flash-board.sh --sim FLASHER.elf [BOARDSIM_OPTION...]   (boardsim --help)
#        tools/flash-board.sh --remote HOST:PORT FLASHER.elf      (OpenOCD's GDB port is 3333)
#
# Exit status: 0 flash_ok and the flash equals the image; 1 flash_not_ok, or a flash that
# differs from the image; 2 anything else (bad arguments, no connection, a failed step, a board
# remapped in a way no flasher beside FLASHER.elf is built for).
# GDB names the debugger (default gdb-multiarch), BOARDSIM the simulator (default the build's).
set -uo pipefail
# --help: the comment above, on standard output.
case ${1:-} in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

here=$(dirname -- "$(realpath -- "${BASH_SOURCE[0]}")")
# The debugger's steps and the simulator: in the source tree beside this script and in the
# build; an installed copy has these two lines rewritten to its own tree (cmake/install.cmake).
gdb_script=$here/flash-board.gdb
default_boardsim=$here/../build/boardsim/boardsim
gdb=${GDB:-gdb-multiarch}
boardsim=${BOARDSIM:-$default_boardsim}
exit_ok=0 exit_not_ok=1 exit_error=2
# tools/flash-board.gdb's own statuses
gdb_ok=10 gdb_not_ok=11 gdb_other_map=13
# How long boardsim may take to listen, and to finish once gdb is done.
start_seconds=30 finish_seconds=30

usage() {
  echo "usage: $0 --sim FLASHER.elf [BOARDSIM_OPTION...]" >&2
  echo "       $0 --remote HOST:PORT FLASHER.elf" >&2
  exit $exit_error
}

fail() {
  echo "flash-board: $*" >&2
  exit $exit_error
}

mode=${1:-}
shift || true
case "$mode" in
  --sim) ;;
  --remote)
    remote=${1:-}
    shift || true
    # The address goes into a gdb command: a host name or IPv4 address and a port, nothing else.
    [[ $remote =~ ^[A-Za-z0-9][A-Za-z0-9.-]*:[0-9]{1,5}$ ]] || fail "--remote: '$remote' is not HOST:PORT"
    ;;
  *) usage ;;
esac
[ $# -ge 1 ] || usage
[ -f "$1" ] || fail "$1: no such file"
elf=$(realpath -- "$1")
shift
# boardsim's own answers (its help, its version) are no flashing session: said here, instead of
# boardsim's text followed by a failed start.
for option in "$@"; do
  case $option in
    -h | --help | --version | --version=* | --help=*)
      fail "$option is not for boardsim in a flashing session (see $0 --help; boardsim $option itself)" ;;
  esac
done
[ "$mode" = --remote ] && [ $# -gt 0 ] && fail "--remote takes no boardsim options: $*"

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then kill "$sim_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$mode" = --sim ]; then
  [ -x "$boardsim" ] || fail "no boardsim at $boardsim (build first, or set BOARDSIM)"
  mkfifo "$work/boardsim.stderr"
  # --gdb-once: the server ends with the script's session, which detaches at its end.
  "$boardsim" --gdb 127.0.0.1:0 --gdb-once "$@" "$elf" 2>"$work/boardsim.stderr" &
  sim_pid=$!
  exec {sim_stderr}<"$work/boardsim.stderr"
  IFS= read -r -t "$start_seconds" line <&"$sim_stderr" || line=""
  if [[ ! $line =~ ^gdb\ server\ listening\ on\ (127\.0\.0\.1:[0-9]+)$ ]]; then
    [ -n "$line" ] && echo "$line" >&2
    timeout 5 cat <&"$sim_stderr" >&2
    fail "boardsim did not start its GDB server"
  fi
  remote=${BASH_REMATCH[1]}
  cat <&"$sim_stderr" >&2 &  # the rest of what boardsim says there
fi

"$gdb" -batch -nx "$elf" -ex "set \$remote = \"$remote\"" -x "$gdb_script"
gdb_status=$?

if [ -n "$sim_pid" ]; then
  # Detaching ends boardsim's session: it prints its report and exits.
  for _ in $(seq $((finish_seconds * 10))); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null
    echo "flash-board: boardsim did not end within ${finish_seconds} s of the session; stopped it" >&2
  fi
  wait "$sim_pid" 2>/dev/null
fi

case $gdb_status in
  "$gdb_ok") exit $exit_ok ;;
  "$gdb_not_ok") exit $exit_not_ok ;;
  "$gdb_other_map") exit $exit_error ;;  # its one line said why
  *) fail "the debugger's steps failed (gdb exit status $gdb_status)" ;;
esac
