#pragma once

// The fast way to a thumbnail of the PNGs the service draws: 8-bit grey, grey with alpha, RGB and RGBA,
// not interlaced. The image data is inflated in one call, and each row is unfiltered and added into a box
// filter of the thumbnail at once, so the full-size picture is never built. Everything else (palettes, 16
// bits, interlacing, transparency keys, orientation, animation) is declined for a general reader, and so is
// anything malformed: this path decodes only what it can vouch for. No Qt here, so the fuzzer links it alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::png {

// Pictures larger than this go to the general reader (64 MiB of RGBA rows for this path).
constexpr std::int64_t maxPixels = std::int64_t(16) << 20;

struct Header {
    int width = 0;
    int height = 0;
    int channels = 0; // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
};

enum class Result {
    decoded,
    unsupported, // a PNG of a kind, or with a chunk, that this path leaves to the general reader
    malformed,   // broken: lengths, checksums, chunk order, compressed data or filters
};

struct Options {
    // The chunks' CRCs and the zlib stream's Adler-32. Only the fuzzer turns them off, so that its changes
    // reach the pixels.
    bool checksums = true;
};

// The header of a PNG whose header this path takes, or nothing (not a PNG, or one of another kind).
std::optional<Header> fastHeader(std::string_view file, Options options = {});

// Decodes `file` into `width` x `height` premultiplied ARGB32 pixels (0xAARRGGBB words), `stride` bytes
// apart, averaging the picture's pixels over each thumbnail pixel's box. The size is at most the picture's
// and at least 1 x 1. Only a `decoded` result leaves all of `out` written.
Result decodeThumbnail(std::string_view file, int width, int height, std::uint32_t* out,
                       std::ptrdiff_t stride, Options options = {});

} // namespace vesk::png
