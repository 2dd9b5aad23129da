#!/usr/bin/env python3
"""The import benchmark's peer: stats each file of the tab-separated rows, keeps those that
exist inside their format's size window, and inserts them with the columns the library's
AddTrack writes, in one transaction, into a library file that already has the schema.

    import_peer.py LIBRARY.db ROWS.tsv

ROWS.tsv holds one track a line: path, artist, title, album, genre, label, comment, bpm, key,
duration, bitrate, sample rate, source. Prints the milliseconds from the first stat to the
commit and the number of rows inserted. Reading the rows and opening the connection are not
timed, as the import is handed its records and an open library.
"""
import os
import sqlite3
import sys
import time

# The library's size windows in bytes, by extension.
SIZE_WINDOWS = {
    ".mp3": (3145728, 28311552),
    ".wav": (16777216, 266338304),
    ".flac": (8388608, 185597952),
}

INSERT = (
    "INSERT OR IGNORE INTO tracks (filePath, artist, title, album, genre, label, comment, bpm, key,"
    " duration, bitrate, sampleRate, color, energy, dateAdded, lastUsed, playCount, hasQrtnpk,"
    " source, fileCreated, fileModified) VALUES"
    " (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
)


def local_time(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(seconds))


def main():
    db_path, rows_path = sys.argv[1], sys.argv[2]
    with open(rows_path, encoding="utf-8") as f:
        records = [line.rstrip("\n").split("\t") for line in f]
    # The library's connection settings: the write-ahead journal is kept in the file, the
    # commit does not wait for the disk.
    db = sqlite3.connect(db_path, isolation_level=None)
    db.execute("PRAGMA synchronous=NORMAL")

    start = time.perf_counter()
    rows = []
    for path, artist, title, album, genre, label, comment, bpm, key, duration, bitrate, rate, source in records:
        try:
            st = os.stat(path)
        except OSError:
            continue
        window = SIZE_WINDOWS.get(os.path.splitext(path)[1].lower())
        if window is None or not window[0] <= st.st_size <= window[1]:
            continue
        # No birth time from os.stat here: the modification time stands in for it.
        modified = local_time(st.st_mtime)
        rows.append((path, artist, title, album, genre, label, comment, float(bpm), key, float(duration),
                     int(bitrate), int(rate), 0, 0, local_time(time.time()), "", 0, 0, source, modified,
                     modified))
    db.execute("BEGIN IMMEDIATE")
    db.executemany(INSERT, rows)
    db.execute("COMMIT")
    elapsed = time.perf_counter() - start
    inserted = db.total_changes
    db.close()
    print(f"{elapsed * 1e3:.3f} {inserted}")


if __name__ == "__main__":
    main()
