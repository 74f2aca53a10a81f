#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into corpus/ (run again after changing a layout)."""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent


def record(path: bytes, size=0, second=0, terminate=True):
    field = path + (b"\0" if terminate else b"")
    return struct.pack("<II", size, second) + field[:504].ljust(504, b"\0")


def listing(count, *records):
    return struct.pack("<i", count) + b"".join(records)


def field(data: bytes):
    return bytes([len(data)]) + data


def summary(status, free, count, model, firmware, flex, volume1, volume2):
    return (struct.pack("<bii", status, free, count) + field(model) + field(firmware) +
            field(flex) + field(volume1) + field(volume2))


mixed = [
    record(b"/a/mobile/audio/ring.mp3", 100, 1),
    record(b"/a/mobile/audio/vavr/rec.amr", 5),
    record(b"/a/mobile/picture/\xc9\xee\xeb\xea\xe0.png", 11),
    record(b"/a/mobile/video/clip.3gp", 20),
    record(b"/a/mobile/system/cfg.bin", 1),
]
# fuzz_walk: a header, then objects (see FuzzWalk.cpp).
NAMES = ["Ringtones", "Pictures", "Movies", "Media", "Audio", "Video", "ring.mp3", "a.jpg", ".",
         "..", "", "a/b", "a\\b", "~", "~0041;", "\x01", "\x7f", "日本.mp3", "тон", "\xff\xfe",
         ".incoming-0123456789abcdef.part", "n" * 255, "n" * 256, "x" * 250, "d", "\0", "a\0b",
         "🎵", " ", "a~b"]
ALL_ONES, ZERO, TOP = "all ones", "zero", "top"


def handle(h):
    return {ALL_ONES: 0xFF, ZERO: 0xFE, TOP: 0}[h] if isinstance(h, str) else 47 + h


def header(folder_map=0, depth=0x80, objects=0, fail_at=0, stop_at=0, chain=0):
    return bytes([folder_map, depth, objects, fail_at, stop_at]) + struct.pack("<H", chain)


def obj(h, into, name, folder=False, says=None, other_storage=False):
    flags = int(folder) | (2 if says is not None else 0) | (4 if other_storage else 0)
    raw = b""
    if isinstance(name, bytes):
        flags |= 31 << 3
        raw = bytes([len(name)]) + name
    else:
        flags |= NAMES.index(name) << 3
    return bytes([flags, handle(h), handle(into), handle(says if says is not None else TOP)]) + raw


def tree(*objects, **head):
    return header(**head) + b"".join(objects)


ringtones = obj(1, TOP, "Ringtones", folder=True)
pictures = obj(5, TOP, "Pictures", folder=True)
ring = obj(2, 1, "ring.mp3")

seeds = {
    "listing": {
        "mixed": listing(5, *mixed),
        "count-below-records": listing(2, *mixed),
        "count-above-records": listing(9, *mixed),
        "empty": listing(0),
        "negative": listing(-1, mixed[0]),
        "just-over-the-limit": listing(2097153, mixed[0]),
        "largest-count": listing(2147483647),
        "path-without-nul": listing(1, record(b"/a/mobile/audio/" + b"x" * 600, terminate=False)),
        "extreme-sizes": listing(2, record(b"/a/mobile/video/big.mp4", 0xFFFFFFFF, 0xFFFFFFFF),
                                 record(b"/a/mobile/picture/zero.gif", 0, 0x80000000)),
        "bare-folders": listing(3, record(b"/a/mobile/audio/"), record(b"/a/mobile/audio/vavr/"),
                                record(b"/a/mobile/audio/vavr")),
        "short-record": listing(1, record(b"/a/mobile/picture/p.gif")[:40]),
    },
    "walk": {
        "sample": tree(ringtones, ring, obj(3, 1, "Audio", folder=True), obj(4, 3, "тон"), pictures,
                       obj(6, 5, "a.jpg")),
        "root-file-in-a-category": tree(ringtones, ring, obj(10, TOP, "ring.mp3"),
                                        obj(10, 1, "ring.mp3", says=TOP)),
        "lied-parent-and-storage": tree(ringtones, pictures, obj(6, 1, "a.jpg", says=5),
                                        obj(7, 1, "a.jpg", other_storage=True),
                                        obj(8, TOP, "Movies", folder=True, other_storage=True)),
        "loops": tree(ringtones, obj(3, 1, "Media", folder=True), obj(1, 3, "Ringtones", folder=True),
                      obj(4, 1, "d", folder=True), obj(4, 4, "d", folder=True), obj(9, 4, "a.jpg")),
        "duplicate-handles": tree(ringtones, ring, ring, obj(3, 1, "Audio", folder=True),
                                  obj(2, 3, "ring.mp3"), obj(2, TOP, "Pictures", folder=True)),
        "handles-naming-no-object": tree(ringtones, obj(ALL_ONES, 1, "ring.mp3"),
                                         obj(ZERO, 1, "a.jpg"),
                                         obj(ALL_ONES, TOP, "Pictures", folder=True)),
        "bad-names": tree(ringtones, *[obj(10 + i, 1, n) for i, n in enumerate(
            [".", "..", "", "a/b", "a\\b", "\x01", "\0", "a\0b", "n" * 255, "n" * 256,
             ".incoming-0123456789abcdef.part", "\xff\xfe"])],
                          obj(30, 1, "..", folder=True), obj(31, 30, "ring.mp3"),
                          obj(32, 1, b"\xc0\xaf\xed\xa0\x80")),
        "long-paths": tree(ringtones, obj(3, 1, "x" * 250, folder=True),
                           obj(4, 3, "x" * 250, folder=True), obj(5, 4, "d")),
        "deep-chain": tree(ringtones, chain=300),
        "deep-chain-low-limit": tree(ringtones, ring, depth=3, chain=10),
        "object-limit": tree(ringtones, *[obj(10 + i, 1, b"t%d" % i) for i in range(10)], objects=5),
        "category-inside-another": tree(obj(1, TOP, "Media", folder=True),
                                        obj(2, 1, "Pictures", folder=True), obj(3, 2, "a.jpg"),
                                        obj(4, 1, "ring.mp3"), folder_map=2),
        "one-folder-for-all": tree(obj(1, TOP, "Media", folder=True), obj(4, 1, "ring.mp3"),
                                   folder_map=3),
        "files-of-one-name": tree(ringtones, ring, obj(3, 1, "ring.mp3"), obj(4, 1, "ring.mp3"),
                                  obj(6, 1, "~0041;"), obj(7, 1, "~0041;")),
        "category-folder-beside-its-name": tree(obj(1, TOP, "Media", folder=True),
                                                obj(3, 1, "Pictures", folder=True),
                                                obj(2, 1, "Pictures", folder=True),
                                                obj(4, 3, "a.jpg"), obj(5, 2, "a.jpg"),
                                                folder_map=2),
        "listing-fails": tree(ringtones, ring, obj(3, 1, "Audio", folder=True), fail_at=3),
        "stopped": tree(ringtones, ring, obj(3, 1, "Audio", folder=True), stop_at=2),
    },
    "summary": {
        "typical": summary(1, 300 * 1024, 6, b"V\0" b"3\0" b"x\0" b"1", b"R374_G_0E.30.49R",
                           b"R374_G_0E.30.79", b"\0/a\0", b"\0/a\0"),
        "disconnected": summary(0, 1024, 1, b"A", b"B", b"C", b"\0/a", b""),
        "nothing-written": summary(1, 0, 0, b"", b"", b"", b"", b""),
        "model-stops-at-zero": summary(1, 1023, -1, b"A\0\0\0B\0C", b"\0R\0" * 8, b"F" * 20,
                                       b"\0/c", b"\x01"),
        "extremes": summary(1, -2147483648, 2147483647, b"\xff" * 7, b"\x98" * 16, b"\xc0" * 15,
                            b"\xff" * 9, b"\0" * 9),
        "negative-free": summary(1, -1025, -2147483648, b"Z\0Z\0Z\0Z", b"", b"", b"\0\\b", b""),
        "other-status": summary(-1, 4096, 3, b"A", b"B", b"C", b"\0/a", b"\0/b"),
    },
}

for target, files in seeds.items():
    folder = here / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        (folder / name).write_bytes(data)
