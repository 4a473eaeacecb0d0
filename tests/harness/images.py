"""The one image type of the tests, Image, written as PPM (for ImageMagick, by scripts/capture.py),
and its readers of the PNG and GIF files that scripts/capture.py makes, read here from the
formats' definitions so that the tests compare pixels without trusting the tools that wrote
them. The probe's frames are read by its client, harness/probe.py."""

import struct
import zlib


class Image:
    """An RGB picture: width and height in pixels, data its bytes top row first. pixel() and
    row() count rows from the bottom, as OpenGL does."""

    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data
        self.stride = width * 3

    def row(self, y):
        """Row y counted from the bottom, as bytes."""
        start = (self.height - 1 - y) * self.stride
        return self.data[start:start + self.stride]

    def pixel(self, x, y):
        """The (red, green, blue) of the pixel x from the left, y from the bottom."""
        start = (self.height - 1 - y) * self.stride + 3 * x
        return tuple(self.data[start:start + 3])

    def lower_left(self, width, height):
        """The lower-left width x height part, as an image of its own."""
        if (width, height) == (self.width, self.height):
            return self
        rows = [self.row(y)[:3 * width] for y in reversed(range(height))]
        return Image(width, height, b"".join(rows))


def write_ppm(image, path):
    with open(path, "wb") as file:
        file.write(b"P6\n%d %d\n255\n" % (image.width, image.height))
        file.write(image.data)


def read_png(path):
    """The chunk types and the Image of an 8-bit RGB PNG."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    chunks, idat, pos = [], b"", 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        chunks.append(kind.decode())
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 2, 0), path
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = 3 * width
    rows, previous = [], bytes(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - 3] if i >= 3 else 0
            up = previous[i]
            up_left = previous[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - up_left
                nearest = min((abs(p - left), 0, left), (abs(p - up), 1, up),
                              (abs(p - up_left), 2, up_left))[2]
                line[i] = (line[i] + nearest) & 255
        rows.append(bytes(line))
        previous = line
    return chunks, Image(width, height, b"".join(rows))


def sub_blocks(data, pos):
    blocks = []
    while data[pos]:
        blocks.append(data[pos + 1:pos + 1 + data[pos]])
        pos += 1 + data[pos]
    return blocks, pos + 1


def lzw_decode(data, min_size):
    clear = 1 << min_size
    size, table, previous, out = min_size + 1, [], None, []
    bits, count = 0, 0
    for byte in data:
        bits |= byte << count
        count += 8
        while count >= size:
            code = bits & ((1 << size) - 1)
            bits >>= size
            count -= size
            if code == clear:
                size, previous = min_size + 1, None
                table = [bytes([i]) for i in range(clear)] + [b"", b""]
                continue
            if code == clear + 1:
                return b"".join(out)
            entry = table[code] if code < len(table) else previous + previous[:1]
            if previous is not None and len(table) < 4096:
                table.append(previous + entry[:1])
            out.append(entry)
            previous = entry
            if len(table) == 1 << size and size < 12:
                size += 1
    raise AssertionError("GIF data without an end code")


def colour_table(data, pos, flags):
    """The colour table that flags announce at pos, if any, and the position after it."""
    if not flags & 0x80:
        return None, pos
    end = pos + (3 << ((flags & 7) + 1))
    return data[pos:end], end


def read_gif(path):
    """The size, the loop count and the frames of a GIF: each an Image as it shows (drawn over
    the one before), with its delay in hundredths of a second."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:6] == b"GIF89a", path
    width, height, flags = struct.unpack("<HHB", data[6:11])
    palette, pos = colour_table(data, 13, flags)
    canvas = bytearray(3 * width * height)
    frames, loops, delay, transparent = [], None, 0, None
    while data[pos] != 0x3B:
        kind, pos = data[pos], pos + 1
        if kind == 0x21:
            label = data[pos]
            blocks, pos = sub_blocks(data, pos + 1)
            if label == 0xF9:
                packed, delay, index = struct.unpack("<BHB", blocks[0][:4])
                assert (packed >> 2) & 7 in (0, 1), "a disposal this reader does not know"
                transparent = index if packed & 1 else None
            elif label == 0xFF and blocks[0] == b"NETSCAPE2.0":
                loops = struct.unpack("<H", blocks[1][1:3])[0]
        else:
            assert kind == 0x2C, "unknown GIF block %#x" % kind
            left, top, w, h, flags = struct.unpack("<HHHHB", data[pos:pos + 9])
            pos += 9
            colours, pos = colour_table(data, pos, flags)
            colours = colours or palette
            assert not flags & 0x40, "interlaced"
            min_size = data[pos]
            blocks, pos = sub_blocks(data, pos + 1)
            indices = lzw_decode(b"".join(blocks), min_size)
            for i, index in enumerate(indices[:w * h]):
                if index != transparent:
                    at = 3 * ((top + i // w) * width + left + i % w)
                    canvas[at:at + 3] = colours[3 * index:3 * index + 3]
            frames.append((Image(width, height, bytes(canvas)), delay))
            delay, transparent = 0, None
    return (width, height), loops, frames
