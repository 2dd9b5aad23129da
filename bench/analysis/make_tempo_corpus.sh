#!/usr/bin/env bash
# Synthesises a tempo, grid and loudness corpus with sox, each file as WAV, MP3 (lame) and FLAC
# (flac), 44.1 kHz stereo:
#   - click tracks and drum patterns (kick, snare, hats) at 85, 120, 128 and 140 BPM, and drum &
#     bass (kick on 1 and the "and" of 3, snare on 2 and 4) at 170, 172, 174 and 175 BPM, each
#     with a known first beat after a stretch of leading silence;
#   - the EBU Tech 3341 loudness cases 1-4, Tech 3342 loudness-range cases 1-4 and quarter-rate
#     true-peak sines (48 kHz, raised-cosine fades so that no edge makes overs of its own);
#   - a 6-minute drum & bass track for the speed comparison.
# Writes truth.tsv beside the files:
#   file <tab> kind <tab> bpm <tab> first beat (s) <tab> profile <tab> I (LUFS) <tab> LRA (LU) <tab> TP (dBTP)
# with "-" where a value does not apply.
#   bench/analysis/make_tempo_corpus.sh OUTPUT_FOLDER
set -euo pipefail
out="${1:?usage: $0 OUTPUT_FOLDER}"
. "$(dirname "$0")/corpus_sounds.sh"
corpus_setup "$out" sox lame flac awk

# One more one-shot sound for the click tracks.
sox -V1 -n -r $rate -c 2 -b 16 "$work/click.wav" synth 0.01 sine 1000 fade q 0.001 0.01 0.005 gain -3

# bar KIND BPM OUTPUT: one bar of the pattern.
bar() {
  local kind="$1" bpm="$2" output="$3"
  local beat len parts=() i=0
  beat="$(calc "60 / $bpm")"
  len="$(calc "240 / $bpm")"
  add() { hit "$work/$1.wav" "$(calc "$2 * $beat")" "$len" "$work/part$i.wav"; parts+=("$work/part$i.wav"); i=$((i + 1)); }
  case "$kind" in
    click) for b in 0 1 2 3; do add click $b; done ;;
    dnb) add kick 0; add kick 2.5; add snare 1; add snare 3
         for h in 0 0.5 1 1.5 2 2.5 3 3.5; do add hat $h; done ;;
    house) for b in 0 1 2 3; do add kick $b; done; add snare 1; add snare 3
           for h in 0.5 1.5 2.5 3.5; do add hat $h; done ;;
    backbeat) add kick 0; add kick 2; add snare 1; add snare 3
              for h in 0 0.5 1 1.5 2 2.5 3 3.5; do add hat $h; done ;;
  esac
  sox -V1 -m "${parts[@]}" "$output" gain -n -1
  rm -f "${parts[@]}"
}

# track KIND BPM LEAD SECONDS OUTPUT: LEAD seconds of silence, then bars for about SECONDS.
track() {
  local kind="$1" bpm="$2" lead="$3" seconds="$4" output="$5" bars
  bar "$kind" "$bpm" "$work/bar.wav"
  bars="$(awk -v s="$seconds" -v b="$bpm" 'BEGIN { printf "%d", s / (240 / b) }')"
  sox -V1 "$work/bar.wav" "$output" repeat $((bars - 1)) pad "$lead" 0
}

emit() {  # emit BASE TRUTH-COLUMNS...
  local base="$1"
  shift
  cp "$work/$base.wav" "$out/$base.wav"
  lame --quiet -b 256 "$work/$base.wav" "$out/$base.mp3"
  # 24-bit WAV files carry a "fact" chunk that flac warns about and skips.
  flac -s -f -o "$out/$base.flac" "$work/$base.wav" 2>/dev/null
  for format in wav mp3 flac; do
    printf '%s.%s' "$base" "$format" >> "$out/truth.tsv"
    printf '\t%s' "$@" >> "$out/truth.tsv"
    printf '\n' >> "$out/truth.tsv"
  done
}

printf 'file\tkind\tbpm\tfirstBeat\tprofile\tI\tLRA\tTP\n' > "$out/truth.tsv"

# Tempo and grid: BPM, pattern, profile, lead-in.
while read -r bpm kind profile lead; do
  for source in click "$kind"; do
    base="${source}_${bpm}"
    track "$source" "$bpm" "$lead" 60 "$work/$base.wav"
    emit "$base" tempo "$bpm" "$lead" "$profile" - - -
  done
done <<'LIST'
85 backbeat hiphop 0.731
120 house house 0.25
128 house house 1.5
140 backbeat dubstep 0.6
170 dnb dnb 0.42
172 dnb dnb 1.003
174 dnb dnb 0.3
175 dnb dnb 2.25
LIST

# Loudness: RMS levels per channel (a sine's peak is 3.01 dB above), 1 kHz stereo at 48 kHz.
tone() {  # tone OUTPUT SECONDS:DBFS...
  local output="$1" parts=() i=0
  shift
  for step in "$@"; do
    sox -V1 -n -r 48000 -c 2 -b 24 "$work/step$i.wav" synth "${step%%:*}" sine 1000 gain "$(calc "${step##*:} + 3.0103")"
    parts+=("$work/step$i.wav")
    i=$((i + 1))
  done
  sox -V1 "${parts[@]}" "$output"
  rm -f "${parts[@]}"
}
tone "$work/ebu3341_1.wav" 20:-23;                         emit ebu3341_1 loudness - - - -23 - -
tone "$work/ebu3341_2.wav" 20:-33;                         emit ebu3341_2 loudness - - - -33 - -
tone "$work/ebu3341_3.wav" 10:-36 60:-23 10:-36;           emit ebu3341_3 loudness - - - -23 - -
tone "$work/ebu3341_4.wav" 10:-72 10:-36 60:-23 10:-36 10:-72; emit ebu3341_4 loudness - - - -23 - -
tone "$work/ebu3342_1.wav" 20:-20 20:-30;                  emit ebu3342_1 loudness - - - - 10 -
tone "$work/ebu3342_2.wav" 20:-20 20:-15;                  emit ebu3342_2 loudness - - - - 5 -
tone "$work/ebu3342_3.wav" 20:-40 20:-20;                  emit ebu3342_3 loudness - - - - 20 -
tone "$work/ebu3342_4.wav" 20:-50 20:-35 20:-20 20:-35 20:-50; emit ebu3342_4 loudness - - - - 15 -

# True peak: 12 kHz (a quarter of 48 kHz) sines; the phase puts the samples off the crests.
# sox's sine phase is in percent of a cycle.
n=15
for level_phase in "-6:0" "-6:12.5" "-6:16.6667" "-6:18.75" "3:12.5"; do
  peak="${level_phase%%:*}"
  phase="${level_phase##*:}"
  sox -V1 -n -r 48000 -c 2 -b 24 "$work/truepeak_$n.wav" synth 2 sine 12000 0 "$phase" gain "$peak" fade h 0.01 2 0.01
  # The +3 dBTP case stays unclipped: at 45 degrees its samples lie 3 dB below the crest.
  emit "truepeak_$n" truepeak - - - - - "$peak"
  n=$((n + 1))
done

# Speed: a 6-minute drum & bass track.
track dnb 174 0.5 360 "$work/speed_dnb_174.wav"
emit speed_dnb_174 speed 174 0.5 dnb - - -
echo "corpus written to $out"
