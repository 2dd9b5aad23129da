"""Runs the analysis tool over a key corpus and scores its keys against the truth table.

    /usr/bin/python3 bench/analysis/compare_keys.py CORPUS_FOLDER [TOOL]

CORPUS_FOLDER holds truth.tsv (bench/analysis/make_key_corpus.sh writes one); TOOL is the
analyze_track program of a benchmark build (default build/bench/bench/analyze_track). Prints one
row per file and the MIREX-weighted key score: 1 for the same key, 0.5 for the key a fifth
above in the same mode, 0.3 for the relative key, 0.2 for the parallel key, 0 otherwise.
"""
import csv
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def camelot_to_key(code):
    """(tonic pitch class with 0 = C, is_minor) of a Camelot code, or None."""
    if len(code) < 2 or code[-1] not in "AB" or not code[:-1].isdigit():
        return None
    number = int(code[:-1])
    if not 1 <= number <= 12:
        return None
    minor = code[-1] == "A"
    # 8B is C and 8A is A minor; each step up the wheel is a fifth up.
    tonic = ((number - 8) * 7 + (9 if minor else 0)) % 12
    return tonic, minor


def weighted_score(reference, estimate):
    ref = camelot_to_key(reference)
    est = camelot_to_key(estimate)
    if ref is None or est is None:
        return 0.0
    (rt, rm), (et, em) = ref, est
    if (rt, rm) == (et, em):
        return 1.0
    if rm == em and et == (rt + 7) % 12:
        return 0.5
    if rm != em and et == (rt + (3 if rm else 9)) % 12:
        return 0.3
    if rm != em and et == rt:
        return 0.2
    return 0.0


def analyse(tool, path):
    run = subprocess.run([tool, path], capture_output=True, text=True, check=False)
    try:
        return json.loads(run.stdout)
    except json.JSONDecodeError:
        return {"error": "no JSON (exit status %d)" % run.returncode}


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    folder = sys.argv[1]
    tool = sys.argv[2] if len(sys.argv) == 3 else "build/bench/bench/analyze_track"
    with open(os.path.join(folder, "truth.tsv"), newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    with ThreadPoolExecutor(max_workers=max(1, (os.cpu_count() or 2) // 2)) as pool:
        results = list(pool.map(lambda r: analyse(tool, os.path.join(folder, r["file"])), rows))

    print("%-28s %-5s %-5s %-6s %-9s %6s %9s %9s" % ("file", "truth", "found", "method", "confidence", "score",
                                                      "key ms", "x realtime"))
    total = 0.0
    by_kind = {}
    triads_exact = triads = 0
    for row, result in zip(rows, results):
        found = result.get("key", "?")
        score = weighted_score(row["key"], found)
        total += score
        by_kind.setdefault(row["kind"], []).append(score)
        if row["kind"] == "triad":
            triads += 1
            triads_exact += score == 1.0
        key_stage = result.get("stages", {}).get("key", {})
        print("%-28s %-5s %-5s %-6s %10.6f %6.2f %9.1f %9.1f%s" % (
            row["file"], row["key"], found, result.get("keyMethod", "-"), result.get("keyConfidence", 0.0), score,
            key_stage.get("ms", 0.0), key_stage.get("realtime", 0.0),
            "  " + result["error"] if "error" in result else ""))
    print()
    for kind, scores in sorted(by_kind.items()):
        print("weighted score, %-8s %.4f over %d files" % (kind + ":", sum(scores) / len(scores), len(scores)))
    print("weighted score, all:     %.4f over %d files" % (total / max(1, len(rows)), len(rows)))
    print("pure triads exact:       %d of %d" % (triads_exact, triads))


if __name__ == "__main__":
    main()
