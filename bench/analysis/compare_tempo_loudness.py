"""Runs the analysis tool over a tempo and loudness corpus beside aubio and libebur128.

    /usr/bin/python3 bench/analysis/compare_tempo_loudness.py CORPUS_FOLDER [BUILD_FOLDER]

CORPUS_FOLDER holds truth.tsv (bench/analysis/make_tempo_corpus.sh writes one); BUILD_FOLDER is
a benchmark build holding bench/analyze_track and bench/ebur128_harness (default build/bench).
Prints per file: the true tempo, ours (with the file's genre profile), `aubio tempo`'s, our
first-beat error in ms (the distance from the true first beat to the nearest line of our grid),
and our loudness against libebur128 (dI after taking off the two K-weightings' difference at
1 kHz, dLRA, dTP). Ends with the summary figures and, on the 6-minute MP3, the whole pipeline on
one worker against `aubio tempo` followed by the libebur128 harness, with decoding alone as the
floor.
"""
import csv
import json
import math
import os
import re
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

TOLERANCE_TP = (-0.4, 0.25)
TOLERANCE_I = 0.05
TOLERANCE_LRA = 1.0


def run_json(argv):
    start = time.monotonic()
    run = subprocess.run(argv, capture_output=True, text=True, check=False)
    elapsed = time.monotonic() - start
    try:
        return json.loads(run.stdout), elapsed
    except json.JSONDecodeError:
        return {"error": "no JSON (exit status %d)" % run.returncode}, elapsed


def aubio_tempo(path):
    start = time.monotonic()
    run = subprocess.run(["aubio", "tempo", "-i", path], capture_output=True, text=True, check=False)
    elapsed = time.monotonic() - start
    match = re.search(r"([0-9.]+)\s*bpm", run.stdout + run.stderr)
    return (float(match.group(1)) if match else None), elapsed


def grid_error_ms(first_beat, bpm, truth_first):
    if not bpm or bpm <= 0:
        return None
    beat = 60.0 / bpm
    d = math.fmod(truth_first - first_beat, beat)
    if d > beat / 2:
        d -= beat
    if d < -beat / 2:
        d += beat
    return d * 1000.0


def response_db(b, a, hz, rate):
    z = complex(math.cos(-2 * math.pi * hz / rate), math.sin(-2 * math.pi * hz / rate))
    return 20 * math.log10(abs((b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)))


def filter_difference_db(hz, rate):
    """How much louder our K-weighting (cookbook shelf and high-pass at every rate) hears a sine
    than the standard's filters, which libebur128 derives from their analogue prototypes."""
    w = 2 * math.pi * 1681.9745 / rate
    amp = 10 ** (3.9998438 / 40)
    alpha = math.sin(w) / (2 * 0.70717525)
    c, r = math.cos(w), 2 * math.sqrt(amp) * alpha
    shelf = ([amp * ((amp + 1) + (amp - 1) * c + r), -2 * amp * ((amp - 1) + (amp + 1) * c),
              amp * ((amp + 1) + (amp - 1) * c - r)],
             [(amp + 1) - (amp - 1) * c + r, 2 * ((amp - 1) - (amp + 1) * c), (amp + 1) - (amp - 1) * c - r])
    w = 2 * math.pi * 38.135471 / rate
    alpha, c = math.sin(w) / (2 * 0.50032705), math.cos(w)
    high = ([(1 + c) / 2, -(1 + c), (1 + c) / 2], [1 + alpha, -2 * c, 1 - alpha])
    ours = response_db(*shelf, hz, rate) + response_db(*high, hz, rate)

    k = math.tan(math.pi * 1681.974450955533 / rate)
    vh = 10 ** (3.999843853973347 / 20)
    vb = vh ** 0.4996667741545416
    q = 0.7071752369554196
    a0 = 1 + k / q + k * k
    shelf = ([(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0],
             [1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0])
    k = math.tan(math.pi * 38.13547087602444 / rate)
    q = 0.5003270373238773
    a0 = 1 + k / q + k * k
    high = ([1, -2, 1], [1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0])
    standard = response_db(*shelf, hz, rate) + response_db(*high, hz, rate)
    return ours - standard


def value(text):
    return None if text in ("", "-") else float(text)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    folder = sys.argv[1]
    build = sys.argv[2] if len(sys.argv) == 3 else "build/bench"
    tool = os.path.join(build, "bench", "analyze_track")
    harness = os.path.join(build, "bench", "ebur128_harness")
    with open(os.path.join(folder, "truth.tsv"), newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))

    def analyse(row):
        path = os.path.join(folder, row["file"])
        argv = [tool, path] if row["profile"] in ("", "-") else [tool, "--profile", row["profile"], path]
        ours, _ = run_json(argv)
        reference, _ = run_json([harness, path])
        aubio = aubio_tempo(path) if row["kind"] == "tempo" else (None, 0.0)
        return ours, reference, aubio[0]

    with ThreadPoolExecutor(max_workers=max(1, (os.cpu_count() or 2) // 2)) as pool:
        results = list(pool.map(analyse, [r for r in rows if r["kind"] != "speed"]))

    print("%-22s %7s %8s %8s %9s %8s %8s %8s" % ("file", "truth", "ours", "aubio", "grid ms", "dI", "dLRA", "dTP"))
    dnb_exact = dnb_total = other_exact = other_total = 0
    worst_click_ms = 0.0
    loudness_fail = []
    for row, (ours, reference, aubio) in zip([r for r in rows if r["kind"] != "speed"], results):
        truth_bpm = value(row["bpm"])
        bpm = ours.get("bpm")
        error = None
        if truth_bpm is not None and bpm is not None:
            error = grid_error_ms(ours.get("firstBeatTime", 0.0), bpm, value(row["firstBeat"]))
            exact = abs(bpm - truth_bpm) < 0.05
            if row["profile"] == "dnb":
                dnb_total += 1
                dnb_exact += exact
            else:
                other_total += 1
                other_exact += exact
            if row["file"].startswith("click_") and error is not None:
                worst_click_ms = max(worst_click_ms, abs(error))
        loud = ours.get("loudness", {})
        d_i = d_lra = d_tp = None
        if "integratedLufs" in reference and loud:
            d_i = loud["integratedLufs"] - (reference["integratedLufs"] +
                                            filter_difference_db(1000.0, ours.get("sampleRate", 48000)))
            d_lra = loud["lra"] - reference["lra"]
            d_tp = loud["truePeakDbTp"] - reference["truePeakDbTp"]
        if row["kind"] == "loudness":
            if value(row["I"]) is not None and abs(d_i) > TOLERANCE_I:
                loudness_fail.append(row["file"])
            if value(row["LRA"]) is not None and abs(d_lra) > TOLERANCE_LRA:
                loudness_fail.append(row["file"])
        if row["kind"] == "truepeak":
            tp = loud.get("truePeakDbTp", -120.0)
            if not value(row["TP"]) + TOLERANCE_TP[0] <= tp <= value(row["TP"]) + TOLERANCE_TP[1]:
                loudness_fail.append(row["file"])

        def fmt(x, pattern="%8.2f"):
            return pattern % x if x is not None else "%8s" % "-"
        print("%-22s %7s %8s %8s %9s %8s %8s %8s%s" % (
            row["file"], row["bpm"], fmt(bpm) if truth_bpm is not None else "%8s" % "-",
            fmt(aubio), fmt(error, "%9.1f") if error is not None else "%9s" % "-", fmt(d_i, "%8.3f"),
            fmt(d_lra, "%8.3f"), fmt(d_tp, "%8.3f"), "  " + ours["error"] if "error" in ours else ""))

    print()
    print("drum & bass tempo exact (dnb profile): %d of %d" % (dnb_exact, dnb_total))
    print("other tempo exact (matching profile):  %d of %d" % (other_exact, other_total))
    print("worst first-beat error on clicks:      %.1f ms" % worst_click_ms)
    print("loudness cases outside tolerance:      %s" % (", ".join(loudness_fail) or "none"))

    for row in rows:
        # The 6-minute file as MP3, the form users mostly have; each tool runs alone.
        if row["kind"] != "speed" or not row["file"].endswith(".mp3"):
            continue
        path = os.path.join(folder, row["file"])
        ours, ours_seconds = run_json([tool, "--profile", row["profile"], path])
        _, aubio_seconds = aubio_tempo(path)
        reference, ebur_seconds = run_json([harness, path])
        duration = ours.get("duration", 0.0)
        stages = ours.get("stages", {})
        pair_seconds = aubio_seconds + ebur_seconds

        def times(seconds):
            return duration / seconds if seconds else 0.0
        print()
        print("speed on %s (%.0f s), multiples of real time:" % (os.path.basename(path), duration))
        print("  decode alone (the floor):                  %8.1f x" % stages.get("decode", {}).get("realtime", 0.0))
        print("  whole pipeline, one worker (key: %-6s):  %8.1f x  (process %.1f x)" % (
            ours.get("keyMethod", "?"), ours.get("total", {}).get("realtime", 0.0), times(ours_seconds)))
        print("  aubio tempo, then libebur128 (I, LRA, TP): %8.1f x  (%.1f s + %.1f s)" % (
            times(pair_seconds), aubio_seconds, ebur_seconds))
        for name in ("tempo", "sections", "loudness", "key"):
            print("    our %-9s stage:                       %8.1f x" % (name, stages.get(name, {}).get("realtime", 0.0)))
        print("  libebur128 measurement alone:              %8.1f x" % reference.get("realtime", 0.0))
        verdict = "at least as fast" if ours_seconds and ours_seconds <= pair_seconds else "slower"
        print("  ours against the pair: %s" % verdict)

if __name__ == "__main__":
    main()
