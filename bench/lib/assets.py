"""Stand-ins of the real assets' sizes, for a checkout whose page/ holds small
ones (--representative)."""

import random
import struct
import zlib

from .common import log

REAL_PAGE_BYTES = 43829
REAL_PICTURE_BYTES = 1230110


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def representative_picture(size):
    """A valid PNG of exactly `size` bytes whose image data does not compress,
    like a photograph's: 1440 wide, as tall as the size allows, topped up to
    the exact size with a private ancillary chunk that decoders skip."""
    rng = random.Random(1440)
    width, row = 1440, 1 + 1440 * 3
    fixed = 8 + 25 + 12 + 12 + 12  # signature, IHDR, IDAT, IEND, the filler chunk
    height = max(1, (size - fixed - 1024) // (row + 1))
    while True:
        raw = b"".join(b"\0" + rng.randbytes(row - 1) for _ in range(height))
        idat = zlib.compress(raw, 0)
        room = size - fixed - len(idat)
        if room >= 0:
            break
        height -= 16
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", idat)
            + png_chunk(b"quEn", b"\0" * room) + png_chunk(b"IEND", b""))
    assert len(data) == size
    return data


def representative_page(base, size):
    """The current page, padded with an HTML comment to the real page's size."""
    end = base.rfind(b"</html>")
    if end < 0:
        end = len(base)
    pad = size - len(base) - len(b"<!--\n-->\n")
    if pad < 0:
        return base
    filler = (b"lorem ipsum dolor sit amet " * (pad // 27 + 1))[:pad]
    return base[:end] + b"<!--\n" + filler + b"-->\n" + base[end:]


def choose(page, picture, representative, smoke):
    """The page and picture to serve, and a note for the report when they are
    not the real ones or are much smaller than the real ones."""
    if representative:
        stand_ins = []
        if len(page) < REAL_PAGE_BYTES:
            page = representative_page(page, REAL_PAGE_BYTES)
            stand_ins.append("page")
        if len(picture) < REAL_PICTURE_BYTES:
            picture = representative_picture(REAL_PICTURE_BYTES)
            stand_ins.append("picture")
        note = ""
        if stand_ins:
            note = (" (%s: stand-in%s of the real size, from --representative)"
                    % (" and ".join(stand_ins), "s" if len(stand_ins) > 1 else ""))
        return page, picture, note
    small = [n for n, d, real in (("page", page, REAL_PAGE_BYTES), ("picture", picture, REAL_PICTURE_BYTES))
             if len(d) < real // 4]
    if not small:
        return page, picture, ""
    note = (" — the %s in page/ %s a small stand-in (the real page is ~43 KB, the real "
            "picture ~1.2 MB), so these figures show the cost per connection more than "
            "per byte; `bench/run --representative` serves stand-ins of the real sizes"
            % (" and ".join(small), "are" if len(small) > 1 else "is"))
    log("note: page/ holds a small stand-in (page %d bytes, picture %d bytes)%s"
        % (len(page), len(picture), "; try --representative" if not smoke else ""))
    return page, picture, note
