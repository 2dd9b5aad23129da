#!/usr/bin/env python3
"""Section and drop figures on the structured corpus (make_structure_corpus.sh).

Runs analyze_track on every file of truth.tsv with its profile and prints, over the corpus:
the share of true boundaries with a detected boundary within 1 and within 8 bars, the label
accuracy (share of bars whose detected type matches the truth), the share of drops on a
downbeat of the refined grid (its own tempo and first beat) and on a true downbeat (within 25 ms
of a bar line of the known tempo from time 0), whether every true Drop start was found within 1 bar, whether
any Drop starts before the profile's minimum intro (16 bars), and the section stage as a
multiple of real time (over the corpus and on its longest track).

  bench/analysis/compare_sections.py ANALYZE_TRACK CORPUS_FOLDER
"""
import json
import os
import subprocess
import sys

TYPES = {"I": 1, "D": 2, "B": 3}


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    hits1 = hits8 = boundaries = 0
    bars_right = bars_total = 0
    drops_on = drops_true = drops_total = 0
    drop_starts_ok = True
    early_drop = False
    speeds = []
    with open(os.path.join(folder, "truth.tsv")) as truth:
        next(truth)
        for line in truth:
            name, profile, bpm, layout = line.rstrip("\n").split("\t")
            bar = 240.0 / float(bpm)
            parts = [(TYPES[p.split(":")[0]], int(p.split(":")[1])) for p in layout.split(",")]
            result = json.loads(subprocess.run([tool, "--profile", profile, os.path.join(folder, name)],
                                               check=True, capture_output=True, text=True).stdout)
            sections = result["sections"]
            found = [s["start"] / bar for s in sections[1:]]
            starts, at = [], 0
            for kind, bars in parts:
                starts.append((at, kind))
                at += bars
            for start, kind in starts[1:]:
                boundaries += 1
                nearest = min((abs(f - start) for f in found), default=1e9)
                hits1 += nearest <= 1.0
                hits8 += nearest <= 8.0
                if kind == 2 and not any(abs(s["start"] / bar - start) <= 1.0 and s["type"] == 2 for s in sections):
                    drop_starts_ok = False
            truth_type = []
            for kind, bars in parts:
                truth_type += [kind] * bars
            for b, kind in enumerate(truth_type):
                t = (b + 0.5) * bar
                got = next((s["type"] for s in sections if s["start"] <= t < s["end"]), 0)
                bars_right += got == kind
                bars_total += 1
            for s in sections:
                if s["type"] == 2 and s["start"] / bar < 16 - 0.01:
                    early_drop = True
            first = result["firstBeatTime"]
            grid_bar = 240.0 / result["bpm"] if result["bpm"] > 0 else bar
            for d in result["drops"]:
                drops_total += 1
                bars = (d["time"] - first) / grid_bar
                drops_on += abs(bars - round(bars)) * 4 < 0.01
                drops_true += abs(d["time"] - round(d["time"] / bar) * bar) <= 0.025
            speeds.append((result["duration"], result["stages"]["sections"]["realtime"]))
            print(f"{name}: " + " ".join(f"{s['type']}@{s['start'] / bar:.1f}" for s in sections))
    print(f"boundary hit rate +-1 bar: {hits1}/{boundaries} = {hits1 / max(boundaries, 1):.3f}")
    print(f"boundary hit rate +-8 bars: {hits8}/{boundaries} = {hits8 / max(boundaries, 1):.3f}")
    print(f"label accuracy (bars): {bars_right / max(bars_total, 1):.3f}")
    print(f"drops on a downbeat of the refined grid: {drops_on}/{drops_total}")
    print(f"drops on a true downbeat (25 ms): {drops_true}/{drops_total}")
    print(f"every Drop start within 1 bar: {drop_starts_ok}; a Drop before the minimum intro: {early_drop}")
    rates = [r for _, r in speeds]
    longest = max(speeds)
    print(f"section stage x real time: min {min(rates):.1f}, max {max(rates):.1f}; "
          f"{longest[1]:.1f} on the longest track ({longest[0]:.0f} s)")


if __name__ == "__main__":
    main()
