#!/usr/bin/env bash
# Renders the LED lines of a boardsim VCD (boardsim --vcd FILE) to a PNG: GTKWave on a virtual
# X screen shows every signal, zoomed to the whole run, and grabs its window.
# Usage: led-waveform.sh INPUT.vcd OUTPUT.png
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 INPUT.vcd OUTPUT.png" >&2; exit 2; }
input=$1 output=$2
[ -f "$input" ] || { echo "led-waveform: no VCD file at '$input'" >&2; exit 1; }
for tool in gtkwave xvfb-run; do
  command -v "$tool" >/dev/null || { echo "led-waveform: $tool is not installed (tools/packages.txt)" >&2; exit 1; }
done

# GTKWave sees only files of fixed names in a directory of its own: no part of the caller's
# paths reaches its command line or the Tcl script.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -- "$input" "$work/led.vcd"
cat > "$work/grab.tcl" <<'TCL'
set signals [list]
for {set i 0} {$i < [gtkwave::getNumFacs]} {incr i} {
  lappend signals [gtkwave::getFacName $i]
}
gtkwave::addSignalsFromList $signals
gtkwave::/Time/Zoom/Zoom_Full
gtkwave::/File/Grab_To_File waveform.png
gtkwave::/File/Quit
TCL
(cd "$work" && timeout 120 xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  gtkwave --rcvar 'initial_window_x 1000' --rcvar 'initial_window_y 240' --rcvar 'hide_sst 1' \
  -S grab.tcl led.vcd >gtkwave.log 2>&1) || { cat "$work/gtkwave.log" >&2; echo "led-waveform: gtkwave failed" >&2; exit 1; }
[ -s "$work/waveform.png" ] || { cat "$work/gtkwave.log" >&2; echo "led-waveform: gtkwave wrote no picture" >&2; exit 1; }
cp -- "$work/waveform.png" "$output"
