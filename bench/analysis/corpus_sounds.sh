# Sourced by the corpus scripts: checks their tools, makes a scratch folder ($work, removed on exit)
# and the one-shot drum sounds they build patterns from, at $rate.
#   corpus_setup OUTPUT_FOLDER TOOL...
corpus_setup() {
  out="$1"
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (run scripts/setup)" >&2; exit 1; }
  done
  mkdir -p "$out"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  rate=44100
  sox -V1 -n -r $rate -c 2 -b 16 "$work/kick.wav" synth 0.25 sine 140-50 fade q 0.002 0.25 0.2 gain -3
  sox -V1 -n -r $rate -c 2 -b 16 "$work/snare.wav" synth 0.18 noise synth 0.18 sine mix 240 fade q 0.001 0.18 0.16 gain -8
  sox -V1 -n -r $rate -c 2 -b 16 "$work/hat.wav" synth 0.04 noise highpass 7000 gain -3 fade q 0.001 0.04 0.035 gain -16
}

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# hit SOUND OFFSET BAR OUTPUT: the sound placed at OFFSET seconds within a bar of BAR seconds.
hit() { sox -V1 "$1" "$4" pad "$2" "$3" trim 0 "$3"; }
