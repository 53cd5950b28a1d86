#include "components/PngThumbnail.h"

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vesk::png {

namespace {

constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The accumulators of a thumbnail pixel hold up to 255 * 255 per picture pixel in 32 bits.
constexpr std::int64_t maxBoxPixels = 65536;

// Room after each buffer of rows for a whole-word load or store at a row's last 3-byte pixel.
constexpr std::size_t slack = 16;

std::uint32_t bigEndian(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           std::uint32_t(bytes[3]);
}

constexpr std::uint32_t chunkType(const char (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

bool isLetter(std::uint32_t byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// The picture's header and where its compressed image data lies, in file order.
struct Layout {
    Header header;
    std::vector<std::string_view> data;
};

Result readHeader(const unsigned char* chunk, std::uint32_t length, Header& header) {
    if (length != 13)
        return Result::malformed;
    const std::uint32_t width = bigEndian(chunk), height = bigEndian(chunk + 4);
    const unsigned depth = chunk[8], colour = chunk[9], compression = chunk[10], filter = chunk[11],
                   interlace = chunk[12];
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff || compression != 0 ||
        filter != 0 || interlace > 1)
        return Result::malformed;
    if (depth != 8 || interlace != 0 || std::int64_t(width) * height > maxPixels)
        return Result::unsupported;
    switch (colour) {
    case 0:
        header.channels = 1;
        break;
    case 4:
        header.channels = 2;
        break;
    case 2:
        header.channels = 3;
        break;
    case 6:
        header.channels = 4;
        break;
    default:
        return Result::unsupported; // a palette, or no colour type at all
    }
    header.width = int(width);
    header.height = int(height);
    return Result::decoded;
}

// Walks the chunks: every length within the file, names of letters, CRCs when asked, IHDR first, IDATs
// in one run, PLTE before them, IEND last. Chunks after IEND are ignored, as other readers do.
Result readLayout(std::string_view file, bool checksums, bool headerOnly, Layout& layout) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    if (file.size() < sizeof signature || std::memcmp(bytes, signature, sizeof signature) != 0)
        return Result::unsupported;
    std::size_t at = sizeof signature;
    bool dataSeen = false, dataEnded = false;
    for (bool first = true;; first = false) {
        if (file.size() - at < 12)
            return Result::malformed;
        const std::uint32_t length = bigEndian(bytes + at), type = bigEndian(bytes + at + 4);
        if (length > 0x7fffffff || length > file.size() - at - 12)
            return Result::malformed;
        for (int shift = 0; shift < 32; shift += 8)
            if (!isLetter(type >> shift & 0xff))
                return Result::malformed;
        const unsigned char* data = bytes + at + 8;
        if (checksums && libdeflate_crc32(0, bytes + at + 4, length + 4) != bigEndian(data + length))
            return Result::malformed;
        at += std::size_t(length) + 12;

        if (first) {
            if (type != chunkType("IHDR"))
                return Result::malformed;
            if (Result header = readHeader(data, length, layout.header);
                header != Result::decoded || headerOnly)
                return header;
            continue;
        }
        if (type == chunkType("IDAT")) {
            if (dataEnded)
                return Result::malformed;
            dataSeen = true;
            layout.data.emplace_back(reinterpret_cast<const char*>(data), length);
            continue;
        }
        dataEnded = dataSeen;
        if (type == chunkType("IEND"))
            return dataSeen && length == 0 ? Result::decoded : Result::malformed;
        if (type == chunkType("IHDR"))
            return Result::malformed;
        if (type == chunkType("PLTE")) {
            // A suggested palette for colour pictures; grey ones have none.
            if (dataSeen || layout.header.channels < 3)
                return Result::malformed;
            continue;
        }
        // A transparent colour key, an orientation or an animation is the general reader's.
        if (type == chunkType("tRNS") || type == chunkType("eXIf") || type == chunkType("acTL"))
            return Result::unsupported;
        // An unknown chunk that a reader must understand: the name's first letter is upper case.
        if (!(type & 0x20000000))
            return Result::unsupported;
    }
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* decompressor) const {
        libdeflate_free_decompressor(decompressor);
    }
};

// Inflates the concatenated image data into exactly `size` bytes; image data in several chunks is first
// joined in `joined`.
Result inflate(const Layout& layout, unsigned char* joined, unsigned char* out, std::size_t size,
               bool checksums) {
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor)
        throw std::bad_alloc();
    std::string_view stream = layout.data.front();
    if (layout.data.size() > 1) {
        unsigned char* end = joined;
        for (std::string_view part : layout.data)
            end = std::copy(part.begin(), part.end(), end);
        stream = std::string_view(reinterpret_cast<const char*>(joined), std::size_t(end - joined));
    }
    std::size_t read = 0, written = 0;
    libdeflate_result result;
    if (checksums) {
        result = libdeflate_zlib_decompress_ex(decompressor.get(), stream.data(), stream.size(), out, size,
                                               &read, &written);
    } else {
        // The zlib header still has to be sound; its Adler-32 is not read.
        const auto* head = reinterpret_cast<const unsigned char*>(stream.data());
        if (stream.size() < 2 || (head[0] & 0x0f) != 8 || head[0] >> 4 > 7 ||
            (head[0] << 8 | head[1]) % 31 != 0 || (head[1] & 0x20))
            return Result::malformed;
        result = libdeflate_deflate_decompress_ex(decompressor.get(), stream.data() + 2, stream.size() - 2,
                                                  out, size, &read, &written);
        read = stream.size();
    }
    // Too little data, too much, or data after the stream: all broken.
    return result == LIBDEFLATE_SUCCESS && written == size && read == stream.size() ? Result::decoded
                                                                                    : Result::malformed;
}

unsigned paeth(unsigned left, unsigned up, unsigned upLeft) {
    const int toLeft = std::abs(int(up) - int(upLeft)), toUp = std::abs(int(left) - int(upLeft)),
              toUpLeft = std::abs(int(left) + int(up) - 2 * int(upLeft));
    if (toLeft <= toUp && toLeft <= toUpLeft)
        return left;
    return toUp <= toUpLeft ? up : upLeft;
}

#if defined(__SSE2__)
// One step of each filter on pixels in 16-bit lanes. All terms are below 256: adding them as bytes wraps
// the sum as the filter does and keeps the high bytes 0.
__m128i averageStep(__m128i left, __m128i up, __m128i, __m128i filtered) {
    return _mm_add_epi8(filtered, _mm_srli_epi16(_mm_add_epi16(left, up), 1));
}

__m128i paethStep(__m128i left, __m128i up, __m128i upLeft, __m128i filtered) {
    const __m128i zero = _mm_setzero_si128();
    auto absolute = [&](__m128i value) { return _mm_max_epi16(value, _mm_sub_epi16(zero, value)); };
    const __m128i fromUp = _mm_sub_epi16(up, upLeft), fromLeft = _mm_sub_epi16(left, upLeft);
    const __m128i toLeft = absolute(fromUp), toUp = absolute(fromLeft),
                  toUpLeft = absolute(_mm_add_epi16(fromUp, fromLeft));
    // left where toLeft <= toUp and toLeft <= toUpLeft, else up where toUp <= toUpLeft, else upLeft
    const __m128i notLeft = _mm_or_si128(_mm_cmpgt_epi16(toLeft, toUp), _mm_cmpgt_epi16(toLeft, toUpLeft));
    const __m128i notUp = _mm_cmpgt_epi16(toUp, toUpLeft);
    const __m128i other = _mm_or_si128(_mm_and_si128(notUp, upLeft), _mm_andnot_si128(notUp, up));
    const __m128i predicted = _mm_or_si128(_mm_and_si128(notLeft, other), _mm_andnot_si128(notLeft, left));
    return _mm_add_epi8(filtered, predicted);
}

std::uint32_t loadWord(const unsigned char* bytes) {
    std::uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

void storeWord(unsigned char* bytes, std::uint32_t word) {
    std::memcpy(bytes, &word, 4);
}

// Two rows whose filters both look left (average or Paeth) go together, the lower a pixel behind the upper:
// the pixel above each lower pixel is then the upper row's last result, still in a register, and the two
// rows share a register's lanes (upper in the low half), so each step does two pixels in the time of one.
// Pixels move as whole words: the rows' buffers have room for the byte after a 3-byte pixel.
template <int channels, class Step>
void unfilterPairWith(const unsigned char* upper, const unsigned char* lower, const unsigned char* previous,
                      unsigned char* upperOut, unsigned char* lowerOut, std::size_t width, Step step) {
    const __m128i zero = _mm_setzero_si128();
    __m128i left = zero, upLeft = zero;
    auto go = [&](std::uint32_t upperBytes, std::uint32_t lowerBytes, std::uint32_t aboveBytes) {
        const __m128i filtered = _mm_unpacklo_epi8(
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(upperBytes)), _mm_cvtsi32_si128(int(lowerBytes))), zero);
        const __m128i up =
            _mm_unpacklo_epi64(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(aboveBytes)), zero), left);
        left = step(left, up, upLeft, filtered);
        upLeft = up;
        return _mm_packus_epi16(left, left);
    };
    // The lower row's lanes start as zeros: what lies left of, and above and left of, its first pixel.
    storeWord(upperOut, std::uint32_t(_mm_cvtsi128_si32(go(loadWord(upper), 0, loadWord(previous)))));
    for (std::size_t x = 1; x < width; ++x) {
        const __m128i pixels = go(loadWord(upper + x * channels), loadWord(lower + (x - 1) * channels),
                                  loadWord(previous + x * channels));
        storeWord(upperOut + x * channels, std::uint32_t(_mm_cvtsi128_si32(pixels)));
        storeWord(lowerOut + (x - 1) * channels, std::uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(pixels, 4))));
    }
    const __m128i last = go(0, loadWord(lower + (width - 1) * channels), 0);
    storeWord(lowerOut + (width - 1) * channels, std::uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(last, 4))));
}

// `upperFilter` and `lowerFilter` are each 3 (average) or 4 (Paeth).
template <int channels>
void unfilterPair(unsigned upperFilter, unsigned lowerFilter, const unsigned char* upper,
                  const unsigned char* lower, const unsigned char* previous, unsigned char* upperOut,
                  unsigned char* lowerOut, std::size_t width) {
    auto run = [&](auto step) {
        unfilterPairWith<channels>(upper, lower, previous, upperOut, lowerOut, width, step);
    };
    // Rows of different filters take both steps and keep each half's own.
    auto mixed = [](auto upperStep, auto lowerStep) {
        return [=](__m128i left, __m128i up, __m128i upLeft, __m128i filtered) {
            const __m128i upperLanes = _mm_set_epi64x(0, -1);
            return _mm_or_si128(_mm_and_si128(upperLanes, upperStep(left, up, upLeft, filtered)),
                                _mm_andnot_si128(upperLanes, lowerStep(left, up, upLeft, filtered)));
        };
    };
    if (upperFilter == 3 && lowerFilter == 3)
        run(averageStep);
    else if (upperFilter == 4 && lowerFilter == 4)
        run(paethStep);
    else if (upperFilter == 3)
        run(mixed(averageStep, paethStep));
    else
        run(mixed(paethStep, averageStep));
}
#endif

// Undoes one row's filter from `row` into `out`; `previous` is the unfiltered row above (zeros above the
// first).
template <int channels>
bool unfilter(unsigned filter, const unsigned char* row, const unsigned char* previous, unsigned char* out,
              std::size_t size) {
    switch (filter) {
    case 0:
        std::memcpy(out, row, size);
        return true;
    case 1:
        for (std::size_t i = 0; i < size; ++i)
            out[i] = std::uint8_t(row[i] + (i >= channels ? out[i - channels] : 0));
        return true;
    case 2:
        for (std::size_t i = 0; i < size; ++i)
            out[i] = std::uint8_t(row[i] + previous[i]);
        return true;
    case 3:
    case 4:
        for (std::size_t i = 0; i < size; ++i) {
            const unsigned left = i >= channels ? out[i - channels] : 0,
                           upLeft = i >= channels ? previous[i - channels] : 0;
            out[i] = std::uint8_t(
                row[i] + (filter == 3 ? (left + previous[i]) >> 1 : paeth(left, previous[i], upLeft)));
        }
        return true;
    default:
        return false;
    }
}

// Adds one unfiltered row into the column sums of the thumbnail row it belongs to. With alpha, each colour
// is added weighted by its alpha, and alpha by 255, so that all of a pixel's sums share one divisor.
template <int channels> void addRow(const unsigned char* row, std::size_t size, std::uint32_t* sums) {
    if constexpr (channels == 1 || channels == 3) {
        for (std::size_t i = 0; i < size; ++i)
            sums[i] += row[i];
    } else {
        for (std::size_t i = 0; i < size; i += channels) {
            const std::uint32_t alpha = row[i + channels - 1];
            for (std::size_t c = 0; c + 1 < channels; ++c)
                sums[i + c] += row[i + c] * alpha;
            sums[i + channels - 1] += 255 * alpha;
        }
    }
}

// Turns the column sums of a thumbnail row into premultiplied pixels.
template <int channels>
void emitRow(const std::uint32_t* sums, const std::vector<int>& columns, std::int64_t rows,
             std::uint32_t* out) {
    constexpr bool alpha = channels == 2 || channels == 4;
    for (std::size_t box = 0; box + 1 < columns.size(); ++box) {
        std::uint32_t total[channels] = {};
        for (const std::uint32_t *sum = sums + std::size_t(columns[box]) * channels,
                                 *end = sums + std::size_t(columns[box + 1]) * channels;
             sum < end; sum += channels)
            for (int c = 0; c < channels; ++c)
                total[c] += sum[c];
        const std::uint64_t count = std::uint64_t(columns[box + 1] - columns[box]) * std::uint64_t(rows);
        const std::uint64_t divisor = alpha ? 255 * count : count;
        auto mean = [&](std::uint32_t sum) { return std::uint32_t((sum + divisor / 2) / divisor); };
        const std::uint32_t a = alpha ? mean(total[channels - 1]) : 255;
        const std::uint32_t r = mean(total[0]);
        const std::uint32_t g = channels <= 2 ? r : mean(total[1]);
        const std::uint32_t b = channels <= 2 ? r : mean(total[2]);
        out[box] = a << 24 | r << 16 | g << 8 | b;
    }
}

// Where each of `parts` boxes over `size` pixels begins, and the end.
std::vector<int> boxes(int size, int parts) {
    std::vector<int> bounds(std::size_t(parts) + 1);
    for (int i = 0; i <= parts; ++i)
        bounds[std::size_t(i)] = int(std::int64_t(i) * size / parts);
    return bounds;
}

template <int channels>
Result scale(const unsigned char* raw, unsigned char* rowSpace, const Header& header, int width, int height,
             std::uint32_t* out, std::ptrdiff_t stride) {
    const std::size_t rowSize = std::size_t(header.width) * channels;
    const std::vector<int> columns = boxes(header.width, width), rows = boxes(header.height, height);
    std::vector<std::uint32_t> sums(rowSize, 0);
    // Unfiltered rows in turn: the one above and the one or two being unfiltered. Then the zeros above the
    // first row.
    unsigned char* const unfiltered[3] = {rowSpace, rowSpace + rowSize + slack,
                                          rowSpace + 2 * (rowSize + slack)};
    unsigned char* const zeros = rowSpace + 3 * (rowSize + slack);
    std::memset(zeros, 0, rowSize + slack);
    const unsigned char* previous = zeros;
    int above = 2; // which of `unfiltered` holds `previous`, once it is a row
    int thumbnailRow = 0;
    auto add = [&](const unsigned char* row, int y) {
        addRow<channels>(row, rowSize, sums.data());
        const int rowEnd = rows[std::size_t(thumbnailRow) + 1];
        if (y + 1 == rowEnd) {
            emitRow<channels>(
                sums.data(), columns, rowEnd - rows[std::size_t(thumbnailRow)],
                reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(out) + stride * thumbnailRow));
            std::fill(sums.begin(), sums.end(), 0);
            ++thumbnailRow;
        }
    };
    for (int y = 0; y < header.height;) {
        const unsigned char* line = raw + std::size_t(y) * (rowSize + 1);
        unsigned char* first = unfiltered[(above + 1) % 3];
#if defined(__SSE2__)
        if constexpr (channels >= 3) {
            const unsigned char* next = line + rowSize + 1;
            auto leftward = [](unsigned filter) { return filter == 3 || filter == 4; };
            if (leftward(line[0])) {
                // A row without such a row below goes with zeros below, whose results are dropped.
                const bool paired = y + 1 < header.height && leftward(next[0]);
                unsigned char* second = unfiltered[(above + 2) % 3];
                unfilterPair<channels>(line[0], paired ? next[0] : line[0], line + 1,
                                       paired ? next + 1 : zeros, previous, first, second,
                                       std::size_t(header.width));
                add(first, y);
                if (paired)
                    add(second, y + 1);
                previous = paired ? second : first;
                above = (above + (paired ? 2 : 1)) % 3;
                y += paired ? 2 : 1;
                continue;
            }
        }
#endif
        if (!unfilter<channels>(line[0], line + 1, previous, first, rowSize))
            return Result::malformed;
        add(first, y);
        previous = first;
        above = (above + 1) % 3;
        ++y;
    }
    return Result::decoded;
}

} // namespace

std::optional<Header> fastHeader(std::string_view file, Options options) {
    Layout layout;
    if (readLayout(file, options.checksums, true, layout) != Result::decoded)
        return std::nullopt;
    return layout.header;
}

Result decodeThumbnail(std::string_view file, int width, int height, std::uint32_t* out,
                       std::ptrdiff_t stride, Options options) {
    Layout layout;
    if (Result read = readLayout(file, options.checksums, false, layout); read != Result::decoded)
        return read;
    const Header& header = layout.header;
    if (width < 1 || height < 1 || width > header.width || height > header.height)
        return Result::unsupported;
    const std::int64_t boxWidth = (header.width + width - 1) / width,
                       boxHeight = (header.height + height - 1) / height;
    if (boxWidth * boxHeight > maxBoxPixels)
        return Result::unsupported;

    // One buffer for the inflated rows, the joined image data and the unfiltered rows.
    const std::size_t rowSize = std::size_t(header.width) * std::size_t(header.channels);
    const std::size_t size = (rowSize + 1) * std::size_t(header.height);
    std::size_t joinedSize = 0;
    if (layout.data.size() > 1)
        for (std::string_view part : layout.data)
            joinedSize += part.size();
    const auto buffer =
        std::make_unique_for_overwrite<unsigned char[]>(size + slack + joinedSize + 4 * (rowSize + slack));
    unsigned char* const raw = buffer.get();
    unsigned char* const joined = raw + size + slack;
    unsigned char* const rowSpace = joined + joinedSize;
    if (Result inflated = inflate(layout, joined, raw, size, options.checksums); inflated != Result::decoded)
        return inflated;
    switch (header.channels) {
    case 1:
        return scale<1>(raw, rowSpace, header, width, height, out, stride);
    case 2:
        return scale<2>(raw, rowSpace, header, width, height, out, stride);
    case 3:
        return scale<3>(raw, rowSpace, header, width, height, out, stride);
    default:
        return scale<4>(raw, rowSpace, header, width, height, out, stride);
    }
}

} // namespace vesk::png
