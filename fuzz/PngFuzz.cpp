// The PNG thumbnail decoder on any bytes: it never reads or writes out of bounds, what it decodes is
// premultiplied (opaque without alpha), and checking the checksums changes nothing but the verdict.
// The input's first two bytes choose the thumbnail's side and whether checksums are read.

#include "FuzzTarget.h"

#include "components/PngThumbnail.h"

#include <algorithm>
#include <vector>

using namespace vesk;

namespace {

struct Thumbnail {
    png::Result result;
    std::vector<std::uint32_t> pixels;
};

Thumbnail decode(std::string_view file, int width, int height, std::ptrdiff_t stride, bool checksums) {
    // Each line ends in a guard word that must stay untouched.
    constexpr std::uint32_t guard = 0x5a5a5a5a;
    Thumbnail out{png::Result::malformed,
                  std::vector<std::uint32_t>(std::size_t(stride / 4) * height, guard)};
    out.result =
        png::decodeThumbnail(file, width, height, out.pixels.data(), stride, {.checksums = checksums});
    for (int y = 0; y < height; ++y)
        if (out.pixels[std::size_t(y) * std::size_t(stride / 4) + std::size_t(width)] != guard)
            fuzz::fail("a thumbnail line was overrun");
    return out;
}

} // namespace

VESK_FUZZ_TARGET(png) {
    fuzz::Choices choose(input);
    const int side = 1 + int(choose.byte() % 96);
    const bool checksums = choose.byte() & 1;
    const auto header = png::fastHeader(input, {.checksums = checksums});
    if (!header)
        return;
    // The thumbnail's size as the picture view asks it: the larger side at most `side`, never enlarged.
    int width = header->width, height = header->height;
    if (std::max(width, height) > side) {
        const bool wide = width >= height;
        const std::int64_t other = std::int64_t(wide ? height : width) * side / std::max(width, height);
        width = wide ? side : int(std::max<std::int64_t>(other, 1));
        height = wide ? int(std::max<std::int64_t>(other, 1)) : side;
    }
    const std::ptrdiff_t stride = (std::ptrdiff_t(width) + 1) * 4;
    const Thumbnail thumbnail = decode(input, width, height, stride, checksums);
    if (thumbnail.result != png::Result::decoded)
        return;
    const bool alpha = header->channels == 2 || header->channels == 4;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel =
                thumbnail.pixels[std::size_t(y) * std::size_t(stride / 4) + std::size_t(x)];
            const std::uint32_t a = pixel >> 24;
            if ((pixel >> 16 & 0xff) > a || (pixel >> 8 & 0xff) > a || (pixel & 0xff) > a)
                fuzz::fail("a colour exceeds its alpha");
            if (!alpha && a != 255)
                fuzz::fail("a picture without alpha decoded translucent");
            if (header->channels <= 2 &&
                ((pixel >> 16 & 0xff) != (pixel & 0xff) || (pixel >> 8 & 0xff) != (pixel & 0xff)))
                fuzz::fail("a grey picture decoded in colour");
        }
    if (checksums && decode(input, width, height, stride, false).pixels != thumbnail.pixels)
        fuzz::fail("reading the checksums changed the pixels");
}
