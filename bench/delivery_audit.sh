#!/bin/sh
# Masters the audit's inputs with one build of the program and measures every result with
# delivery_audit (bench/delivery_audit.cpp). Usage:
#   bench/delivery_audit.sh PROGRAM AUDIT WORKDIR [RATES...]
# Prints one line per master: rate, material, preset, the report's figures, the measures.
set -eu
program=$1 audit=$2 dir=$3
shift 3
rates=${*:-44100 48000 88200 96000}
mkdir -p "$dir"
for rate in $rates; do
  [ -f "$dir/$rate-mono.wav" ] || "$audit" make "$dir" "$rate"
  for input in "$dir/$rate"-*.wav; do
    case "$input" in *-qv7-*) continue ;; esac
    name=$(basename "$input" .wav)
    material=${name#"$rate"-}
    case "$material" in burst17) kind=burst17 ;; sine15*) kind=sine15 ;; *) kind=music ;; esac
    for preset in club stream dynamic loud; do
      box=$(DISPLAY= "$program" --file "$input" "$preset" 2>&1 >/dev/null | tail -1)
      out="$dir/$name-qv7-$preset.wav"
      echo "$rate $material $preset report[$box] $("$audit" measure "$input" "$out" "$kind")"
      rm -f "$out"
    done
  done
done
