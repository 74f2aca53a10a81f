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
