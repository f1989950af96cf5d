"""Writes pictures with Pillow for the formats tests, each beside the pixels it
must read as: NAME.EXT and NAME.expect (mode byte 0 gray / 1 BGR colour,
width and height as 32-bit little-endian, then the rows).
  python3 make_pillow_files.py FOLDER
"""
import struct
import sys

from PIL import Image

folder = sys.argv[1]
W, H = 37, 23  # odd sizes: no row padding hides a fault


def rgb_picture():
    img = Image.new("RGB", (W, H))
    img.putdata([((x * 7 + y * 3) % 256, (x * 11) % 256, (y * 13 + x) % 256)
                 for y in range(H) for x in range(W)])
    return img


def gray_picture():
    img = Image.new("L", (W, H))
    img.putdata([(x * 5 + y * 9) % 256 for y in range(H) for x in range(W)])
    return img


def expect(name, img):
    """The pixels as ZelImage holds them: gray, or B, G, R."""
    with open(f"{folder}/{name}.expect", "wb") as out:
        if img.mode == "L":
            out.write(struct.pack("<bii", 0, img.width, img.height) + img.tobytes())
        else:
            r, g, b = img.convert("RGB").split()
            out.write(struct.pack("<bii", 1, img.width, img.height) +
                      Image.merge("RGB", (b, g, r)).tobytes())


def save(name, img, ext, shown, **options):
    img.save(f"{folder}/{name}.{ext}", **options)
    expect(name, shown)


gray, rgb = gray_picture(), rgb_picture()
alpha = Image.new("L", (W, H))
alpha.putdata([(x * 17) % 256 for y in range(H) for x in range(W)])

# PNG: every colour type; alpha is dropped, 16-bit gray by its top byte.
save("png_gray", gray, "png", gray)
save("png_rgb", rgb, "png", rgb)
rgba = rgb.copy()
rgba.putalpha(alpha)
save("png_rgba", rgba, "png", rgb)
la = gray.copy()
la.putalpha(alpha)
save("png_gray_alpha", la, "png", gray)
deep = Image.new("I;16", (W, H))
values = [(x * 1811 + y * 997) % 65536 for y in range(H) for x in range(W)]
deep.putdata(values)
deep_shown = Image.new("L", (W, H))
deep_shown.putdata([v >> 8 for v in values])
save("png_gray16", deep, "png", deep_shown)
palette = rgb.quantize(colors=16)
save("png_palette", palette, "png", palette.convert("RGB"))
gray_palette = gray.convert("P")  # entries all gray: a gray picture
gray_palette.putpalette([v for i in range(256) for v in (i, i, i)])
save("png_gray_palette", gray_palette, "png", gray_palette.convert("L"))
bilevel = gray.point(lambda v: 255 if v >= 128 else 0).convert("1")
save("png_bilevel", bilevel, "png", bilevel.convert("L"))

# TIFF: uncompressed, Deflate, LZW and PackBits; 16-bit gray; a palette.
save("tiff_gray", gray, "tif", gray)
save("tiff_rgb", rgb, "tif", rgb)
save("tiff_rgb_deflate", rgb, "tif", rgb, compression="tiff_adobe_deflate")
save("tiff_gray_lzw", gray, "tif", gray, compression="tiff_lzw")
save("tiff_rgb_packbits", rgb, "tif", rgb, compression="packbits")
save("tiff_rgba", rgba, "tif", rgb)
save("tiff_gray16", deep, "tif", deep_shown)
save("tiff_palette", palette, "tif", palette.convert("RGB"))
save("tiff_bilevel", bilevel, "tif", bilevel.convert("L"))

# JPEG: what Pillow (the same libjpeg-turbo) decodes is what must be read.
for name, img, options in (("jpeg_gray", gray, {}), ("jpeg_rgb", rgb, {}),
                           ("jpeg_rgb_444", rgb, {"subsampling": 0}),
                           ("jpeg_rgb_progressive", rgb, {"progressive": True})):
    path = f"{folder}/{name}.jpg"
    img.save(path, quality=90, **options)
    expect(name, Image.open(path).convert(img.mode))
# CMYK as Adobe writes it (inverted), read as OpenCV reads it: each colour
# channel times black.
cmyk = rgb.convert("CMYK")
cmyk.save(f"{folder}/jpeg_cmyk.jpg", quality=95)
# Pillow inverts Adobe CMYK on reading; inverting again gives the stored inks.
inks = [band.point(lambda v: 255 - v) for band in Image.open(f"{folder}/jpeg_cmyk.jpg").split()]
black = list(inks[3].getdata())
cmyk_shown = Image.new("RGB", (W, H))
cmyk_shown.putdata([tuple((ink * k + 127) // 255 for ink in pixel)
                    for pixel, k in zip(zip(*(band.getdata() for band in inks[:3])), black)])
expect("jpeg_cmyk", cmyk_shown)
