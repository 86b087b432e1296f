#!/usr/bin/env python3
"""Builds the --list fixtures byte by byte.  Run from this directory; the
outputs are checked in, so this only documents (and can redo) their making."""

import struct

M64 = (1 << 64) - 1
P1, P2, P3, P4, P5 = (0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9,
                      0x85EBCA77C2B2AE63, 0x27D4EB2F165667C5)


def rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & M64


def xxh64(data):
    def rnd(acc, lane):
        acc = (acc + lane * P2) & M64
        return (rotl(acc, 31) * P1) & M64

    def merge(acc, v):
        acc ^= rnd(0, v)
        return (acc * P1 + P4) & M64

    n, i = len(data), 0
    if n >= 32:
        v = [(P1 + P2) & M64, P2, 0, (-P1) & M64]
        while i + 32 <= n:
            for k in range(4):
                v[k] = rnd(v[k], struct.unpack_from('<Q', data, i + 8 * k)[0])
            i += 32
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & M64
        for x in v:
            h = merge(h, x)
    else:
        h = P5
    h = (h + n) & M64
    while i + 8 <= n:
        h ^= rnd(0, struct.unpack_from('<Q', data, i)[0])
        h = (rotl(h, 27) * P1 + P4) & M64
        i += 8
    if i + 4 <= n:
        h ^= (struct.unpack_from('<I', data, i)[0] * P1) & M64
        h = (rotl(h, 23) * P2 + P3) & M64
        i += 4
    while i < n:
        h ^= (data[i] * P5) & M64
        h = (rotl(h, 11) * P1) & M64
        i += 1
    h ^= h >> 33
    h = (h * P2) & M64
    h ^= h >> 29
    h = (h * P3) & M64
    h ^= h >> 32
    return h


MAGIC = struct.pack('<I', 0xFD2FB528)


def block(kind, size, last, body=b''):
    h = (size << 3) | (kind << 1) | (1 if last else 0)
    return struct.pack('<I', h)[:3] + body


def raw(data, last=False):
    return block(0, len(data), last, data)


def rle(byte, count, last=False):
    return block(1, count, last, bytes([byte]))


def compressed_literals(data, last=False):
    # Literals only: a raw literals section with a 1-byte header, then a
    # sequences section declaring 0 sequences.
    assert len(data) < 32
    body = bytes([len(data) << 3]) + data + b'\x00'
    return block(2, len(body), last, body)


def checksum(content):
    return struct.pack('<I', xxh64(content) & 0xFFFFFFFF)


def skippable(payload, magic=0x184D2A50):
    return struct.pack('<II', magic, len(payload)) + payload


def write(name, data):
    with open(name, 'wb') as f:
        f.write(data)


# Single segment, content size 0, closed by an empty raw block.
empty_frame = MAGIC + b'\x20\x00' + raw(b'', last=True)
write('empty_frame.vxa', empty_frame)

# Single segment, 1-byte content size 5, one raw block.
hello = MAGIC + b'\x20\x05' + raw(b'hello', last=True)
write('raw_sized.vxa', hello)

# Single segment with checksum: 200 bytes of 'a' as one RLE block.
rle_ck = MAGIC + b'\x24' + bytes([200]) + rle(ord('a'), 200, last=True) + checksum(b'a' * 200)
write('rle_checksum.vxa', rle_ck)

# No content size, window 8 KiB, checksum: a compressed block then a raw one.
nosize = (MAGIC + b'\x04\x18' + compressed_literals(b'hello') + raw(b' world', last=True)
          + checksum(b'hello world'))
write('nosize_checksum.vxa', nosize)

# 2-byte content size (300 = 44 + 256), window 1 KiB, 1-byte dictionary field
# holding 0; three RLE blocks of 100 bytes.
fcs2 = (MAGIC + b'\x41\x00\x00' + struct.pack('<H', 300 - 256)
        + rle(ord('x'), 100) + rle(ord('y'), 100) + rle(ord('z'), 100, last=True))
write('fcs2_rle.vxa', fcs2)

# Longest header (18 bytes): 8-byte content size, 4-byte dictionary field
# holding 0, window 128 KiB; 12 RLE blocks of 128 KiB = 1.5 MiB of zeros.
big = MAGIC + b'\xC3\x38' + struct.pack('<I', 0) + struct.pack('<Q', 12 * 131072)
for i in range(12):
    big += rle(0, 131072, last=(i == 11))
write('big_rle.vxa', big)

# Two frames, sizes declared, no checksum.
write('two_frames.vxa', hello + fcs2)

# A skippable frame ahead of a frame.
write('skip_then_frame.vxa', skippable(b'0123456789', 0x184D2A53) + rle_ck)

# A skippable frame alone (magic with all low bits set, empty payload).
write('skippable_only.vxa', skippable(b'', 0x184D2A5F))

# Every kind at once: frame, skippable, frame without size.
write('mixed.vxa', hello + skippable(b'abc') + nosize)

# Last block claims 100 raw bytes, only 40 follow.
write('truncated_last_block.vxa', MAGIC + b'\x20\x64' + block(0, 100, True, b'q' * 40))

# A middle block claims 100 raw bytes, only 40 follow: no block header after it.
write('truncated_mid_block.vxa',
      MAGIC + b'\x00\x00' + raw(b'ok') + block(0, 100, False, b'q' * 40))

# Skippable frame whose payload is cut short.
write('truncated_skippable.vxa', hello + struct.pack('<II', 0x184D2A50, 1000) + b'z' * 10)

# A frame, then the first 10 bytes of an 18-byte header.
write('truncated_header.vxa', hello + big[:10])

# A frame, then the first 3 bytes of another frame.
write('short_tail.vxa', hello + MAGIC[:3])

# A frame, then a reserved block.
write('reserved_block.vxa', hello + MAGIC + b'\x00\x00' + raw(b'ab') + block(3, 0, True))

# Descriptor with the reserved bit set.
write('reserved_bit.vxa', hello + MAGIC + b'\x08\x00' + raw(b'', last=True))

# Not a compressed file at all.
write('not_vexa.txt', b'This is plain text, not a compressed file.\n')

# Nothing at all.
write('empty.vxa', b'')

# A frame, then 7 bytes of a skippable header (its size field is cut).
write('short_skippable_header.vxa', hello + struct.pack('<II', 0x184D2A50, 4)[:7])
