/*
 * Picks a picture's format from its leading bytes and hands the input to that format's reader.
 * Both the probe and the decode switch on what sniffFormat answers, so the same bytes go to the
 * same format's functions in either case. Both reset their output first, report failure as false
 * with a text in error, and turn a reader's success without pixels into a failure. The helpers
 * before the sniffing serve the readers: one words a library's message, another makes
 * premultiplied pixels straight.
 */
#include "raster/decode.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace blockfit {

const char* formatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Webp: return "WebP";
    case ImageFormat::Gif: return "GIF";
    case ImageFormat::Tiff: return "TIFF";
    case ImageFormat::Heif: return "HEIF";
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::Tga: return "TGA";
    case ImageFormat::Pnm: return "PNM";
    // Shares the text below with values outside the enum, so the result is never null.
    case ImageFormat::Unknown: break;
    }
    return "unknown";
}

// detail may be null, what may not. "broken TIFF data" with "Bad tag.\n" gives "broken TIFF data:
// bad tag"; a detail of nothing but dots, spaces and newlines leaves what alone.
std::string failureMessage(const char* what, const char* detail) {
    std::string text = detail ? detail : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    if (text.empty())
        return what;
    // "Premature end" reads as "premature end", but "IHDR" stays as it is.
    if (text.size() > 1 && std::isupper((unsigned char)text[0]) && !std::isupper((unsigned char)text[1]))
        text[0] = char(std::tolower((unsigned char)text[0]));
    return std::string(what) + ": " + text;
}

// Works in place on four-byte pixels, alpha last, in rows without padding between them.
void unpremultiplyAlpha(uint8_t* p, size_t pixels) {
    for (size_t i = 0; i < pixels; i++, p += 4) {
        unsigned a = p[3];
        // Opaque pixels are already straight, and alpha 0 would divide by zero.
        if (a == 255 || a == 0)
            continue;
        // Half of alpha is added to round to nearest: 64 at alpha 128 gives 16384 / 128 = 128. The
        // cap is for a colour above its alpha: 200 at alpha 100 comes to 510, which would wrap in
        // a byte.
        for (int c = 0; c < 3; c++)
            p[c] = uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
}

// The magic is given with its length, so that signatures holding a zero
// byte ("MM\0*") are compared whole.
template <size_t N>
static bool startsWith(Bytes bytes, const char (&magic)[N], size_t offset = 0) {
    // The array of a string literal includes its closing zero, which is not part of the signature.
    constexpr size_t n = N - 1;
    return bytes.size() >= offset + n && std::memcmp(bytes.data() + offset, magic, n) == 0;
}

// An ISO base media file whose brands name a HEIF or AVIF still picture.
static bool isHeif(Bytes bytes) {
    if (!startsWith(bytes, "ftyp", 4) || bytes.size() < 12)
        return false;
    static const char brands[][5] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1",
                                     "msf1", "avif", "avis", "miaf"};
    size_t boxSize = size_t(bytes[0]) << 24 | size_t(bytes[1]) << 16 | size_t(bytes[2]) << 8 | bytes[3];
    // Sizes 0 and 1 have special meanings in this format, and a size past the input cannot be
    // walked. The fallback keeps the loop within the input. A good size of 24 gives brands at 8,
    // 16 and 20.
    if (boxSize < 16 || boxSize > bytes.size())
        boxSize = std::min<size_t>(bytes.size(), 64);
    // The major brand at 8, compatible brands from 16 on.
    for (size_t at = 8; at + 4 <= boxSize; at += 4) {
        if (at == 12)
            continue; // minor version
        for (const char* brand : brands)
            if (std::memcmp(bytes.data() + at, brand, 4) == 0)
                return true;
    }
    return false;
}

// TGA has no magic number; accept only headers whose fields make sense, so
// that random bytes are not taken for a picture.
static bool isTga(Bytes b) {
    if (b.size() < 18)
        return false;
    uint8_t colorMapType = b[1], imageType = b[2], depth = b[16];
    if (colorMapType > 1)
        return false;
    switch (imageType) {
    // Colour-mapped pictures, plain and run-length coded, are unreadable without a map; the other
    // types may carry one regardless.
    case 1: case 9:
        if (colorMapType != 1)
            return false;
        break;
    case 2: case 3: case 10: case 11:
        break;
    default:
        return false;
    }
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        return false;
    // Little-endian: the bytes 0x80 0x02 make 640.
    int width = b[12] | b[13] << 8, height = b[14] | b[15] << 8;
    return width > 0 && height > 0;
}

// Firm signatures are tried before loose tests. isTga judges field values alone, so it only gets
// what nothing else has claimed.
ImageFormat sniffFormat(Bytes bytes) {
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n"))
        return ImageFormat::Png;
    if (startsWith(bytes, "\xff\xd8\xff"))
        return ImageFormat::Jpeg;
    if (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8))
        return ImageFormat::Webp;
    if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a"))
        return ImageFormat::Gif;
    // '*' marks classic TIFF and '+' BigTIFF, each in both byte orders.
    if (startsWith(bytes, "II*\0") || startsWith(bytes, "MM\0*") ||
        startsWith(bytes, "II+\0") || startsWith(bytes, "MM\0+"))
        return ImageFormat::Tiff;
    if (isHeif(bytes))
        return ImageFormat::Heif;
    if (startsWith(bytes, "BM") && bytes.size() >= 14)
        return ImageFormat::Bmp;
    if (bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
        (bytes[2] == ' ' || bytes[2] == '\n' || bytes[2] == '\r' || bytes[2] == '\t'))
        return ImageFormat::Pnm;
    if (isTga(bytes))
        return ImageFormat::Tga;
    return ImageFormat::Unknown;
}

bool probeImage(Bytes bytes, ImageInfo& info, std::string& error) {
    info = ImageInfo{};
    // Set before the reader runs, since the TGA call below passes it on.
    info.format = sniffFormat(bytes);
    bool ok = false;
    switch (info.format) {
    case ImageFormat::Png: ok = probePng(bytes, info, error); break;
    case ImageFormat::Jpeg: ok = probeJpeg(bytes, info, error); break;
    case ImageFormat::Webp: ok = probeWebp(bytes, info, error); break;
    case ImageFormat::Gif: ok = probeGif(bytes, info, error); break;
    case ImageFormat::Tiff: ok = probeTiff(bytes, info, error); break;
    case ImageFormat::Heif: ok = probeHeif(bytes, info, error); break;
    case ImageFormat::Pnm: ok = probePnm(bytes, info, error); break;
    case ImageFormat::Bmp: ok = probeBmp(bytes, info, error); break;
    case ImageFormat::Tga: ok = probeStb(bytes, info.format, info, error); break;
    case ImageFormat::Unknown:
        error = bytes.empty() ? "the input is empty" : "the input is not a picture in a format that can be read";
        return false;
    }
    // Only a success is checked, so a failing reader's own message is kept.
    if (ok && (info.width <= 0 || info.height <= 0)) {
        error = "the picture has no pixels";
        return false;
    }
    return ok;
}

bool decodeImage(Bytes bytes, const DecodeOptions& options, Raster& raster, std::string& error) {
    raster = Raster{};
    bool ok = false;
    ImageFormat format = sniffFormat(bytes);
    switch (format) {
    case ImageFormat::Png: ok = decodePng(bytes, raster, error); break;
    // Only JPEG takes the options: it can decode at a reduced scale, so the raster may be smaller
    // than the size probeImage reports.
    case ImageFormat::Jpeg: ok = decodeJpeg(bytes, options, raster, error); break;
    case ImageFormat::Webp: ok = decodeWebp(bytes, raster, error); break;
    case ImageFormat::Gif: ok = decodeGif(bytes, raster, error); break;
    case ImageFormat::Tiff: ok = decodeTiff(bytes, raster, error); break;
    case ImageFormat::Heif: ok = decodeHeif(bytes, raster, error); break;
    case ImageFormat::Pnm: ok = decodePnm(bytes, raster, error); break;
    case ImageFormat::Bmp: ok = decodeBmp(bytes, raster, error); break;
    case ImageFormat::Tga: ok = decodeStb(bytes, format, raster, error); break;
    case ImageFormat::Unknown:
        error = bytes.empty() ? "the input is empty" : "the input is not a picture in a format that can be read";
        return false;
    }
    if (ok && raster.empty()) {
        error = "the picture has no pixels";
        ok = false;
    }
    // Pixels from a failed decode are not handed out; the Unknown case returned earlier with the
    // raster still empty.
    if (!ok)
        raster = Raster{};
    return ok;
}

// For callers that need no reason for a failure: the error text is dropped.
std::optional<Raster> decodeImage(Bytes bytes) {
    Raster raster;
    std::string error;
    if (!decodeImage(bytes, DecodeOptions{}, raster, error))
        return std::nullopt;
    return raster;
}

} // namespace blockfit
