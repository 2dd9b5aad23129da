#!/usr/bin/env bash
# Synthesises a key-detection corpus with sox: a major or minor triad held for 8 s and a
# I-IV-V-I (major) or i-iv-V-i (minor) progression, in all 24 keys, at 44.1 and 48 kHz, each as
# WAV, MP3 (lame) and FLAC (flac). The progression holds its tonic chords for 3 s and the others
# for 1.5 s: the tonic sounds for two thirds of the time, as in most music. (With four equal
# chords the minor third sounds for only half the time, the per-bin median drops it, and a
# minor progression reads as its parallel major.) Writes truth.tsv beside the files:
#   file <tab> Camelot code <tab> key name <tab> kind <tab> rate <tab> format
#   bench/analysis/make_key_corpus.sh OUTPUT_FOLDER
set -euo pipefail
out="${1:?usage: $0 OUTPUT_FOLDER}"
for tool in sox lame flac; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (run scripts/setup)" >&2; exit 1; }
done
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

major_names=(C Db D Eb E F F# G Ab A Bb B)
major_camelot=(8B 3B 10B 5B 12B 7B 2B 9B 4B 11B 6B 1B)
minor_names=(Cm C#m Dm Ebm Em Fm F#m Gm Abm Am Bbm Bm)
minor_camelot=(5A 12A 7A 2A 9A 4A 11A 6A 1A 8A 3A 10A)

# The pitch classes as sines in two octaves from C5, mixed to mono at -3 dBFS.
chord() {  # chord RATE SECONDS OUTPUT PITCHCLASS...
  local rate="$1" seconds="$2" output="$3"
  shift 3
  local tones=()
  for pc in "$@"; do
    for base in 72 84; do
      tones+=(sine "$(awk -v m=$((base + pc)) 'BEGIN { printf "%.4f", 440 * 2 ^ ((m - 69) / 12) }')")
    done
  done
  sox -q -r "$rate" -c "$(( ${#tones[@]} / 2 ))" -n -b 16 -c 1 "$output" synth "$seconds" "${tones[@]}" \
    remix - fade 0.005 "$seconds" 0.005 gain -n -3
}

printf 'file\tkey\tname\tkind\trate\tformat\n' > "$out/truth.tsv"
for rate in 44100 48000; do
  for mode in major minor; do
    for tonic in $(seq 0 11); do
      if [ "$mode" = major ]; then
        third=4; name="${major_names[$tonic]}"; camelot="${major_camelot[$tonic]}"
      else
        third=3; name="${minor_names[$tonic]}"; camelot="${minor_camelot[$tonic]}"
      fi
      t=$tonic
      triad="triad_${camelot}_${rate}"
      chord "$rate" 8 "$work/$triad.wav" $t $((t + third)) $((t + 7))
      cadence="cadence_${camelot}_${rate}"
      chord "$rate" 3 "$work/c1.wav" $t $((t + third)) $((t + 7))
      chord "$rate" 1.5 "$work/c2.wav" $((t + 5)) $((t + 5 + third)) $((t + 12))
      chord "$rate" 1.5 "$work/c3.wav" $((t + 7)) $((t + 11)) $((t + 14))
      sox -q "$work/c1.wav" "$work/c2.wav" "$work/c3.wav" "$work/c1.wav" "$work/$cadence.wav"
      for base in "$triad" "$cadence"; do
        kind="${base%%_*}"
        cp "$work/$base.wav" "$out/$base.wav"
        lame --quiet -b 192 "$work/$base.wav" "$out/$base.mp3"
        flac -s -f -o "$out/$base.flac" "$work/$base.wav"
        for format in wav mp3 flac; do
          printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$base.$format" "$camelot" "$name" "$kind" "$rate" "$format" >> "$out/truth.tsv"
        done
      done
    done
  done
done
echo "$0: $(($(wc -l < "$out/truth.tsv") - 1)) files in $out"
