#!/usr/bin/python3
"""The peer of the library export benchmark: the same collection written from the same library
with python3's sqlite3 module and xml.sax.saxutils, line by line into a file.

    export_peer.py rekordbox|traktor|m3u LIBRARY.db OUTPUT

Prints the milliseconds from opening the library to the closed file, and the tracks written."""
import math
import sqlite3
import sys
import time
from urllib.parse import quote
from xml.sax.saxutils import quoteattr

MINOR = ["Abm", "Ebm", "Bbm", "Fm", "Cm", "Gm", "Dm", "Am", "Em", "Bm", "F#m", "C#m"]
MAJOR = ["B", "F#", "Db", "Ab", "Eb", "Bb", "F", "C", "G", "D", "A", "E"]
MAJOR_ROOT = [8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1]
MINOR_ROOT = [5, 12, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10]


def camelot(key):
    key = key or ""
    if len(key) < 2 or key[-1] not in "ABab" or not key[:-1].isdigit():
        return None
    number = int(key[:-1])
    return (number, key[-1] in "Aa") if 1 <= number <= 12 else None


def tonality(key):
    c = camelot(key)
    return "" if c is None else (MINOR if c[1] else MAJOR)[c[0] - 1]


def musical_key(key):
    c = camelot(key)
    if c is None:
        return None
    table = MINOR_ROOT if c[1] else MAJOR_ROOT
    return table.index(c[0]) + (12 if c[1] else 0)


def nml_location(path):
    folder, _, name = path.rpartition("/")
    return "", folder.replace("/", "/:") + "/:", name


def main():
    kind, db_path, output = sys.argv[1:4]
    start = time.perf_counter()
    db = sqlite3.connect(db_path)
    tracks = db.execute(
        "SELECT filePath, title, artist, album, genre, label, comment, bpm, key, duration, bitrate, sampleRate,"
        " firstBeatTime, userVerified FROM tracks WHERE hidden = 0 AND filePath != '' ORDER BY fileModified DESC"
    ).fetchall()
    crates = db.execute("SELECT id, name FROM crates ORDER BY parentId, sortOrder").fetchall()

    def crate_paths(crate_id):
        return [r[0] for r in db.execute(
            "SELECT t.filePath FROM tracks t JOIN crate_tracks ct ON ct.trackId = t.id WHERE ct.crateId = ?"
            " AND t.hidden = 0 ORDER BY ct.sortOrder", (crate_id,))]

    with open(output, "w", encoding="utf-8", newline="\n") as out:
        w = out.write
        if kind == "m3u":
            w("#EXTM3U\n")
            for t in tracks:
                w("#EXTINF:%d,%s - %s\n%s\n" % (int(t[9] + 0.5), t[2] or "Unknown", t[1] or "Untitled", t[0]))
        elif kind == "rekordbox":
            w('<?xml version="1.0" encoding="UTF-8"?>\n<DJ_PLAYLISTS Version="1.0.0">\n')
            w('  <PRODUCT Name="Quarrytone" Version="6.0.4" Company=""/>\n')
            w('  <COLLECTION Entries="%d">\n' % len(tracks))
            ids = {}
            for i, t in enumerate(tracks, 1):
                ids[t[0]] = i
                bpm = "%.2f" % t[7]
                w('    <TRACK TrackID="%d" Name=%s Artist=%s Album=%s Genre=%s Label=%s Comments=%s AverageBpm="%s"'
                  ' TotalTime="%d" BitRate="%d" SampleRate="%d" Tonality=%s Location=%s>\n' % (
                      i, quoteattr(t[1]), quoteattr(t[2]), quoteattr(t[3]), quoteattr(t[4]), quoteattr(t[5]),
                      quoteattr(t[6]), bpm, math.trunc(t[9]), t[10], t[11], quoteattr(tonality(t[8])),
                      quoteattr("file://localhost" + quote(t[0], safe="/:!$'*+,;=@~"))))
                if t[12] > 0:
                    w('      <TEMPO Inizio="%.6f" Bpm="%s" Metro="4/4" Battito="1"/>\n' % (t[12], bpm))
                w("    </TRACK>\n")
            w('  </COLLECTION>\n  <PLAYLISTS>\n    <NODE Type="0" Name="ROOT" Count="%d">\n' % len(crates))
            for crate_id, name in crates:
                refs = [ids[p] for p in crate_paths(crate_id) if p in ids]
                w('      <NODE Name=%s Type="1" KeyType="0" Entries="%d">\n' % (quoteattr(name), len(refs)))
                for r in refs:
                    w('        <TRACK Key="%d"/>\n' % r)
                w("      </NODE>\n")
            w("    </NODE>\n  </PLAYLISTS>\n</DJ_PLAYLISTS>\n")
        else:
            w('<?xml version="1.0" encoding="UTF-8" standalone="no" ?>\n<NML VERSION="19">\n')
            w('  <HEAD COMPANY="Quarrytone" PROGRAM="Quarrytone"/>\n  <MUSICFOLDERS/>\n')
            w('  <COLLECTION ENTRIES="%d">\n' % len(tracks))
            for t in tracks:
                volume, folder, name = nml_location(t[0])
                w("    <ENTRY TITLE=%s ARTIST=%s%s>\n" % (quoteattr(t[1]), quoteattr(t[2]), ' LOCK="1"' if t[13] else ""))
                w("      <LOCATION DIR=%s FILE=%s VOLUME=%s VOLUMEID=%s/>\n" % (
                    quoteattr(folder), quoteattr(name), quoteattr(volume), quoteattr(volume)))
                if t[3]:
                    w("      <ALBUM TITLE=%s/>\n" % quoteattr(t[3]))
                w('      <INFO BITRATE="%d" GENRE=%s COMMENT=%s PLAYTIME="%d" PLAYTIME_FLOAT="%g" LABEL=%s/>\n' % (
                    t[10] * 1000, quoteattr(t[4]), quoteattr(t[6]), math.trunc(t[9]), t[9], quoteattr(t[5])))
                w('      <TEMPO BPM="%.6f" BPM_QUALITY="100"/>\n' % t[7])
                value = musical_key(t[8])
                if value is not None:
                    w('      <MUSICAL_KEY VALUE="%d"/>\n' % value)
                if t[12] > 0:
                    w('      <CUE_V2 NAME="AutoGrid" DISPL_ORDER="0" TYPE="4" START="%.6f" LEN="0" REPEATS="-1"'
                      ' HOTCUE="0"/>\n' % (t[12] * 1000.0))
                w("    </ENTRY>\n")
            w('  </COLLECTION>\n  <PLAYLISTS>\n    <NODE TYPE="FOLDER" NAME="$ROOT">\n')
            w('      <SUBNODES COUNT="%d">\n' % len(crates))
            for crate_id, name in crates:
                keys = ["".join(nml_location(p)) for p in crate_paths(crate_id)]
                w('        <NODE TYPE="PLAYLIST" NAME=%s>\n' % quoteattr(name))
                w('          <PLAYLIST ENTRIES="%d" TYPE="LIST" UUID="">\n' % len(keys))
                for k in keys:
                    w('            <ENTRY><PRIMARYKEY TYPE="TRACK" KEY=%s/></ENTRY>\n' % quoteattr(k))
                w("          </PLAYLIST>\n        </NODE>\n")
            w("      </SUBNODES>\n    </NODE>\n  </PLAYLISTS>\n</NML>\n")
    db.close()
    print("%.3f %d" % ((time.perf_counter() - start) * 1000.0, len(tracks)))


if __name__ == "__main__":
    main()
