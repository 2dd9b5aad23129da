#!/usr/bin/python3
"""Builds the golden cache files from the format tables, independently of the C++ writer.

The values are those of SampleRecord() in tests/audio/files/PeakFileTestSupport.h.
Run from this folder; the outputs are committed.
"""
import struct

def u8(v): return struct.pack('<B', v)
def u32(v): return struct.pack('<I', v)
def i32(v): return struct.pack('<i', v)
def u64(v): return struct.pack('<Q', v)
def f32(v): return struct.pack('<f', v)
def f64(v): return struct.pack('<d', v)
def text(b): return u32(len(b)) + b

PEAKS = [(0.5, 0.25), (1.0, 0.125)]
peak_entries = b''.join(f32(p) + f32(m) for p, m in PEAKS)
peak = u32(44100) + u32(2) + u32(len(PEAKS)) + peak_entries

anlz = (f32(174.0) + u8(1) + u8(0) + text(b'8A') + u32(2) + f32(0.5) + f32(0.845)
        + f32(0.5) + u8(1) + f32(1.5) + text(b'dnb') + i32(1))

def section(type_byte):
    return f32(10.0) + f32(20.0) + u8(type_byte) + i32(1) + i32(8) + f32(0.75) + f32(0.5) + f32(0.25)

sect = u32(1) + section(2)

def cue(time, hot, color, kind, source, lock, ue, name, old=False):
    head = f64(time) + i32(hot) + u32(color) + u8(kind) + u8(source) + u8(lock)
    if not old:
        head += u8(ue)
    return head + text(name)

cues = u32(0xFFFFFFFF) + u32(2) + cue(12.5, 0, 0xFF0000, 2, 1, 1, 0, b'Drop') + cue(1.0, -1, 0x00FF00, 0, 0, 0, 1, b'')
cues_old = u32(2) + cue(12.5, 0, 0xFF0000, 2, 1, 1, 0, b'Drop', True) + cue(1.0, -1, 0x00FF00, 0, 0, 0, 1, b'', True)

loud = (i32(2) + f32(-8.5) + f32(-7.25) + f32(-6.0) + u8(1) + f32(-5.5) + f32(-4.0) + f32(6.5)
        + f32(-0.5) + f32(-0.25))
assert len(loud) == 37 and len(sect) == 33

def v3(audio_size, chunks):
    out = b'QRTNPK03' + u32(1) + u32(len(chunks)) + u64(audio_size)
    offset = 24 + 16 * len(chunks)
    for tag, payload in chunks:
        out += tag + u32(offset) + u32(len(payload)) + u32(0)
        offset += len(payload)
    return out + b''.join(p for _, p in chunks)

files = {
    'peak.bin': peak, 'anlz.bin': anlz, 'sect.bin': sect, 'cues.bin': cues,
    'cues_old.bin': cues_old, 'loud.bin': loud,
    'empty.qrtnpk': v3(0, [(b'PEAK', u32(0) + u32(0) + u32(0))]),
    'full.qrtnpk': v3(123456, [(b'PEAK', peak), (b'ANLZ', anlz), (b'SECT', sect),
                               (b'CUES', cues), (b'LOUD', loud)]),
    'v1.qrtnpk': b'QRTNPK01' + u32(1) + u32(44100) + u32(2) + u32(len(PEAKS)) + u64(123456) + peak_entries,
    # V2: sections of type byte 4 read as 2.
    'v2.qrtnpk': (b'QRTNPK02' + u32(4) + u32(44100) + u32(2) + u32(len(PEAKS)) + u64(123456)
                  + u8(1) + f32(174.0) + u8(1) + u8(1) + text(b'8A') + u32(2)
                  + peak_entries + f32(0.5) + f32(0.845) + u32(1) + section(4)),
}
for name, data in files.items():
    with open(name, 'wb') as f:
        f.write(data)
