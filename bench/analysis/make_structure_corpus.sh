#!/usr/bin/env bash
# Synthesises tracks of known structure with sox: an intro of sparse drums (kick and hats), drops
# of the dense pattern with a sub bass, breakdowns of a soft pad, concatenated in drum & bass and
# house layouts of known bar lengths (44.1 kHz stereo WAV). Writes truth.tsv beside them:
#   file <tab> profile <tab> bpm <tab> parts (TYPE:BARS,... with I Intro, D Drop, B Breakdown)
# The section boundaries in bars follow from the running sum of the parts.
#   bench/analysis/make_structure_corpus.sh OUTPUT_FOLDER
set -euo pipefail
out="${1:?usage: $0 OUTPUT_FOLDER}"
. "$(dirname "$0")/corpus_sounds.sh"
corpus_setup "$out" sox awk

# bar KIND STYLE BPM OUTPUT: one bar; KIND sparse, dense or pad; STYLE dnb or house.
bar() {
  local kind="$1" style="$2" bpm="$3" output="$4"
  local beat len parts=() i=0
  beat="$(calc "60 / $bpm")"
  len="$(calc "240 / $bpm")"
  add() { hit "$work/$1.wav" "$(calc "$2 * $beat")" "$len" "$work/part$i.wav"; parts+=("$work/part$i.wav"); i=$((i + 1)); }
  case "$kind" in
    sparse) add kick 0; [ "$style" = house ] && add kick 2
            for h in 0.5 1.5 2.5 3.5; do add hat $h; done ;;
    dense) if [ "$style" = house ]; then for b in 0 1 2 3; do add kick $b; done
           else add kick 0; add kick 2.5; fi
           add snare 1; add snare 3
           for h in 0 0.5 1 1.5 2 2.5 3 3.5; do add hat $h; done
           sox -V1 -n -r $rate -c 2 -b 16 "$work/part$i.wav" synth "$len" sine 55 gain -10
           parts+=("$work/part$i.wav"); i=$((i + 1)) ;;
    pad) sox -V1 -n -r $rate -c 2 -b 16 "$work/part$i.wav" synth "$len" sine 220 sine 330 gain -24
         parts+=("$work/part$i.wav"); i=$((i + 1)) ;;
  esac
  if [ "${#parts[@]}" -gt 1 ]; then sox -V1 -m "${parts[@]}" "$output" gain -n -1; else cp "${parts[0]}" "$output"; fi
  rm -f "${parts[@]}"
}

# The 16-bar intros of dnb_172_b and house_128_b are shorter than the earliest first Drop the section
# algorithm accepts (the profile's minimum drop length, 24 and 32 bars), so they measure that limit.
# The held sub bass of the drops makes SoundTouch read the house tempos 0.5 to 1 % fast, which shows
# as boundaries drifting early over the track.
printf 'file\tprofile\tbpm\tparts\n' > "$out/truth.tsv"
while read -r base profile style bpm layout; do
  for kind in sparse dense pad; do bar "$kind" "$style" "$bpm" "$work/bar_$kind.wav"; done
  pieces=()
  n=0
  for part in ${layout//,/ }; do
    type="${part%%:*}"
    bars="${part##*:}"
    case "$type" in I) kind=sparse ;; D) kind=dense ;; B) kind=pad ;; esac
    sox -V1 "$work/bar_$kind.wav" "$work/piece$n.wav" repeat $((bars - 1))
    pieces+=("$work/piece$n.wav")
    n=$((n + 1))
  done
  sox -V1 "${pieces[@]}" "$out/$base.wav"
  rm -f "${pieces[@]}"
  printf '%s.wav\t%s\t%s\t%s\n' "$base" "$profile" "$bpm" "$layout" >> "$out/truth.tsv"
done <<'LIST'
dnb_174_a dnb dnb 174 I:32,D:64,B:32,D:64
dnb_172_b dnb dnb 172 I:16,D:48,B:16,D:32
dnb_175_c dnb dnb 175 I:32,D:32,B:32,D:64,B:16,D:32
house_124_a house house 124 I:32,D:32,B:16,D:32
house_128_b house house 128 I:16,D:64,B:32,D:32
dnb_174_long dnb dnb 174 I:32,D:64,B:32,D:64,B:32,D:40
LIST
echo "corpus written to $out"
