#!/usr/bin/env bash
# Draws the LED lines of a boardsim VCD (boardsim --vcd FILE) as a PNG with gnuplot: one trace per
# LED, named by the LED and its PIO line, over board time in seconds with a tick every 0.25 s.
# Usage: led-waveform.sh INPUT.vcd OUTPUT.png
set -euo pipefail
# --help: the comment above, on standard output.
case ${1:-} in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
[ $# -eq 2 ] || { echo "usage: $0 INPUT.vcd OUTPUT.png" >&2; exit 2; }
input=$1 output=$2
[ -f "$input" ] || { echo "led-waveform: no VCD file at '$input'" >&2; exit 1; }
command -v gnuplot >/dev/null || { echo "led-waveform: gnuplot is not installed (tools/setup.sh test installs it)" >&2; exit 1; }

# gnuplot sees only files of fixed names in a directory of its own: no part of the caller's paths
# reaches its script.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The dump to one file of steps per line, "seconds level", in the order of its $var lines, and
# labels.txt with "file label" for each; a line is drawn from its first known level to the end.
awk -v dir="$work" '
  function seconds_per_unit(amount, unit) {
    if (unit == "s") return amount
    if (unit == "ms") return amount * 1e-3
    if (unit == "us") return amount * 1e-6
    if (unit == "ns") return amount * 1e-9
    if (unit == "ps") return amount * 1e-12
    return -1
  }
  # A name reaches the gnuplot script inside quotes: only plain characters pass.
  function label(name) {
    if (name ~ /^pio_line[0-9]+$/) { sub(/^pio_line/, "", name); return "LED " ++leds " (PIO line " name ")" }
    gsub(/[^A-Za-z0-9_.:()-]/, "_", name)
    return name
  }
  BEGIN { scale = -1; now = 0 }
  !body && /\$timescale/ { in_timescale = 1 }
  !body && in_timescale {
    line = $0; gsub(/\$timescale|\$end/, "", line); text = text line
    if ($0 ~ /\$end/) {
      in_timescale = 0; gsub(/[ \t]/, "", text)
      if (match(text, /^[0-9]+/)) scale = seconds_per_unit(substr(text, 1, RLENGTH) + 0, substr(text, RLENGTH + 1))
    }
    next
  }
  !body && $1 == "$var" { id[$4] = ++count; file[count] = dir "/line" count ".dat"; names[count] = label($5); next }
  /\$enddefinitions/ { body = 1; next }
  !body { next }
  /^#[0-9]+/ { now = substr($1, 2) * scale; next }
  /^[01xXzZ]/ {
    value = substr($1, 1, 1); n = id[substr($1, 2)]
    if (!n) next
    if (value == "0" || value == "1") { print now, value > file[n]; level[n] = value; seen[n] = 1 }
    next
  }
  END {
    if (scale <= 0) { print "led-waveform: the VCD has no timescale gnuplot can use" > "/dev/stderr"; exit 1 }
    if (!count) { print "led-waveform: the VCD declares no signals" > "/dev/stderr"; exit 1 }
    for (n = 1; n <= count; n++) {
      if (seen[n]) print now, level[n] > file[n]
      print file[n], names[n] > (dir "/labels.txt")
    }
  }' "$input"

# Trace n sits at height 1.5 (count - n): the first LED on top, each high level one unit up.
{
  cat <<'GNUPLOT'
set terminal pngcairo size 1000,360 font "DejaVu Sans,11"
set output "waveform.png"
set title "LED lines in board time (boardsim --vcd)"
set xlabel "board time (s)"
set xtics 0.25 format "%.2f"
set mxtics 5
set grid xtics
set xrange [0:*]
set key off
set border 1
set tics nomirror
set ytics scale 0
GNUPLOT
  count=$(wc -l < "$work/labels.txt")
  printf 'set yrange [-0.5:%s]\n' "$(awk -v c="$count" 'BEGIN { print 1.5 * c }')"
  n=0 tics="" plots=""
  while read -r file label; do
    offset=$(awk -v c="$count" -v n="$n" 'BEGIN { print 1.5 * (c - 1 - n) }')
    middle=$(awk -v o="$offset" 'BEGIN { print o + 0.5 }')
    tics+="${tics:+, }\"$label\" $middle"
    name=$(basename "$file")
    [ -s "$file" ] && plots+="${plots:+, }\"$name\" using 1:(\$2 + $offset) with steps linewidth 2 linecolor rgb \"#1f6f3f\""
    n=$((n + 1))
  done < "$work/labels.txt"
  printf 'set ytics (%s)\n' "$tics"
  [ -n "$plots" ] || { echo "led-waveform: no LED line ever changes level in the VCD" >&2; exit 1; }
  printf 'plot %s\n' "$plots"
} > "$work/waveform.gp"

(cd "$work" && timeout 60 gnuplot waveform.gp >gnuplot.log 2>&1) ||
  { cat "$work/gnuplot.log" >&2; echo "led-waveform: gnuplot failed" >&2; exit 1; }
[ -s "$work/waveform.png" ] || { cat "$work/gnuplot.log" >&2; echo "led-waveform: gnuplot wrote no picture" >&2; exit 1; }
cp -- "$work/waveform.png" "$output"
