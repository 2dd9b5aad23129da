#!/usr/bin/python3
"""Builds the golden preset files from the format tables, independently of the C++ writer.

full.tpr holds the preset of FullPreset() in tests/library/TransitionPresetFilesTest.cpp.
Run from this folder; the outputs are committed and also seed the preset fuzz target.
"""
import struct
import zlib

def u16(v): return struct.pack('<H', v)
def node(time, value, curve): return struct.pack('<ffB', time, value, curve)

def preset(name, lists, version=1):
    body = b'QTPR' + u16(version) + u16(len(name)) + name
    for nodes in lists:
        body += u16(len(nodes)) + b''.join(node(*n) for n in nodes)
    return body + struct.pack('<I', zlib.crc32(body))

EMPTY = preset(b'', [[]] * 8)
assert len(EMPTY) == 28

FULL = preset('Drop Swap \u2013 \u65e5\u672c'.encode(), [
    [(0.0, 0.5, 0), (0.5, 0.25, 2), (1.0, 0.0, 1)],
    [(0.25, 0.125, 0)],
    [],
    [(0.0, 0.5, 0), (0.0, 1.0, 255)],
    [(0.0, 0.0, 0), (1.0, 0.5, 2)],
    [],
    [(0.75, 0.375, 0)],
    [(0.125, 0.0625, 1), (0.875, 0.9375, 0)],
])

for name, data in (('empty.tpr', EMPTY), ('full.tpr', FULL)):
    with open(name, 'wb') as f:
        f.write(data)
    with open('../fuzz/TransitionPresetFileFuzz/' + name, 'wb') as f:
        f.write(data)
