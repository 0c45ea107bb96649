#pragma once

#include "kit/core/Result.h"
#include "kit/image/Image.h"
#include "kit/io/FileIO.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// heif covers AVIF too: both are read through libheif. raw is a camera's RAW file (DNG and the
// makers' formats), read through LibRaw.
enum class ImageFormat { png, jpeg, tiff, webp, heif, raw };

// The format a file's first bytes announce, or none. Decided by content, never by name. The RAW
// formats built on TIFF (DNG, NEF, ARW, PEF...) are told from a plain TIFF by their first folders,
// so `head` should hold the first kilobytes (rawSniffBytes): with fewer, they may read as TIFF.
[[nodiscard]] std::optional<ImageFormat> sniffImageFormat(std::span<const std::uint8_t> head);

// What sniffImageFormat needs to tell a TIFF-based RAW file from a TIFF.
inline constexpr std::size_t rawSniffBytes = std::size_t{64} * 1024;

// Pictures of more pixels than this are refused from their header, like the big image
// libraries' guards against decompression bombs: 150 MP takes 600 MB once decoded.
inline constexpr long long defaultPixelLimit = 150'000'000;

struct DecodeOptions {
    // When set, the picture is reduced as it is read to the smallest size, aspect ratio kept,
    // that still covers this size in pixels whichever way the picture is turned, so the size may
    // be given for the upright picture or for the stored one. JPEG steps in eighths (DCT
    // scaling: 1/8, 2/8 ... 8/8); PNG is area averaged to the size itself. For thumbnails.
    std::optional<PixelSize> minimumSize;
    // When set, the picture as shown is reduced as it is read so that neither side exceeds
    // this one, each side on its own (the aspect ratio may change). Never enlarges.
    std::optional<PixelSize> maximumSize;
    // When set, the orientation is applied to the pixels as they are read, without a second
    // copy of the picture: the result's orientation is up.
    bool upright = false;
    // Pictures whose header declares more pixels are refused before anything is allocated.
    long long pixelLimit = defaultPixelLimit;
};

// Decodes a PNG, JPEG, TIFF, WebP, HEIF, AVIF or camera RAW (told apart by content) into
// premultiplied ARGB32 at scale 1. The orientation (JPEG APP1, PNG eXIf, the TIFF tag, WebP's EXIF
// chunk) is read into Image::orientation; the pixels stay as stored unless `upright` is asked for.
// HEIF and a demosaiced RAW come out upright (a RAW's embedded preview, taken for a reduced decode,
// does not). Refuses, from the header and before allocating, pictures over `pixelLimit` or over the
// buffer limits (PixelBuffer.h). A reduced decode never holds the whole picture (a RAW's demosaic
// aside, which LibRaw holds whole at half or full size). Truncated or damaged data is an error,
// never a partly grey picture; so is a lack of memory. Errors read "<name>: <reason>", e.g.
// "photo.jpg: truncated JPEG data". Any thread.
[[nodiscard]] Result<Image> decodeImage(std::span<const std::uint8_t> data, std::string_view name,
                                        const DecodeOptions& options = {});

// Decodes a file (a regular file of sane size only; see readFileLimited), reading it as the
// decoder needs it rather than whole.
[[nodiscard]] Result<Image> decodeImageFile(const std::filesystem::path& path,
                                            const DecodeOptions& options = {});

// Takes row `y` of a decoded picture, top to bottom, and returns false to stop the decode.
using RowHandler = std::function<bool(int y, std::span<const std::uint32_t> row)>;

// Decodes as decodeImage and decodeImageFile do with the same options, but hands the result over
// row by row to `handRow` (on the calling thread) as the rows are read, without keeping the
// picture: only turning it upright and an interlaced PNG need it whole first. For work that
// follows a decode row by row (a merge written as its passes are read). A stop asked by
// `handRow` fails the decode with the reason "stopped"; an error may come after rows were
// handed over, which are then to be dropped. On success, the orientation still to apply to the rows
// handed over, as Image::orientation would say: a PNG may keep its eXIf after the pixels, too late
// to turn rows already handed over.
[[nodiscard]] Result<Orientation> decodeImageRows(std::span<const std::uint8_t> data,
                                                  std::string_view name, const RowHandler& handRow,
                                                  const DecodeOptions& options = {});
[[nodiscard]] Result<Orientation> decodeImageFileRows(const std::filesystem::path& path,
                                                      const RowHandler& handRow,
                                                      const DecodeOptions& options = {});

// A row of 16-bit samples, four a pixel: red, green, blue, alpha (0 ... 65535), the colours
// premultiplied by alpha as ARGB32's are. The hand-off of pictures that keep more than 8 bits a
// sample through a merge: 16-bit PNG and TIFF now, any decoder of deeper pictures (camera RAW) by
// handing its rows here. Returns false to stop the decode.
using WideRowHandler = std::function<bool(int y, std::span<const std::uint16_t> row)>;

// As decodeImageRows and decodeImageFileRows, with rows of 16-bit samples: a 16-bit picture
// (ImageHeader::bitsPerSample) gives its samples as stored, any other each 8-bit sample v as
// v * 257, which is exact both ways. The rows are the picture as stored, never reduced or
// turned: the options give the limits only, and the orientation to apply is returned.
[[nodiscard]] Result<Orientation> decodeImageWideRows(std::span<const std::uint8_t> data,
                                                      std::string_view name,
                                                      const WideRowHandler& handRow,
                                                      const DecodeOptions& options = {});
[[nodiscard]] Result<Orientation> decodeImageFileWideRows(const std::filesystem::path& path,
                                                          const WideRowHandler& handRow,
                                                          const DecodeOptions& options = {});

// What a picture's header says, read without decoding a pixel.
struct ImageHeader {
    ImageFormat format;
    PixelSize size; // as stored
    // From EXIF; up when none comes before the pixels (a PNG may keep its eXIf after them).
    Orientation orientation = Orientation::up;
    // Bits a colour sample: 16 when the rows come at 16 bits from decodeImageWideRows (16-bit PNG
    // and TIFF in grey or RGB), else 8.
    int bitsPerSample = 8;
    // The size as shown: width and height swapped for the orientations that turn a quarter.
    [[nodiscard]] PixelSize shownSize() const {
        return swapsAxes(orientation) ? PixelSize{size.height, size.width} : size;
    }
};

// Reads the header of a picture in memory or of a file, refusing as decoding would a size over the
// limits of `options`. Errors as decodeImageFile's. Any thread.
[[nodiscard]] Result<ImageHeader> readImageHeader(std::span<const std::uint8_t> data,
                                                  std::string_view name,
                                                  const DecodeOptions& options = {});
[[nodiscard]] Result<ImageHeader> readImageHeaderFile(const std::filesystem::path& path,
                                                      const DecodeOptions& options = {});

// The thumbnail a camera JPEG carries in its EXIF block (usually 160 x 120), decoded with the
// picture's orientation, read from the first bytes of the file only. None when the file is not
// such a JPEG, has none, or the thumbnail's shape differs from the picture's (a letterboxed
// thumbnail would show bars). Any thread.
[[nodiscard]] std::optional<Image> decodeEmbeddedThumbnail(const std::filesystem::path& path);

struct JpegOptions {
    int quality = 92;                            // 1...100
    std::optional<std::string> dateTimeOriginal; // EXIF form "YYYY:MM:DD HH:MM:SS"
    // When above zero, an EXIF thumbnail of the picture fitted within this many pixels square
    // (160 as cameras do), so that pickers need not decode the picture.
    int exifThumbnailSide = 0;
};

struct PngOptions {
    int compressionLevel = 3; // zlib level 0...9; 1 to 3 match runs only, the fastest
};

// Encoders write the picture upright (orientation applied). PNG keeps alpha, stored straight,
// and leaves it out when every pixel is opaque; every row has the average filter. JPEG drops
// alpha: transparent parts come out as if laid over black. Any thread, a global queue task's
// too. JPEG is encoded on the calling thread. PNG deflates strips of rows on the global queue's
// threads while the calling thread prepares the next ones; the call waits for every strip (one
// no pool thread has started is deflated by the caller), so all work is over when it returns.
[[nodiscard]] Result<std::vector<std::uint8_t>> encodeJpeg(const Image& image,
                                                           const JpegOptions& options = {});
[[nodiscard]] Result<std::vector<std::uint8_t>> encodePng(const Image& image,
                                                          const PngOptions& options = {});

// An upright, opaque picture made band by band as an encoder asks for it: `fill` writes rows
// `first` ... `first + count - 1` (count at most 16) into `out`, `count` rows of `size.width`
// premultiplied ARGB32 pixels, top to bottom, and returns false to stop the encoding. For a
// picture that is never held whole (a merge encoded as its passes are decoded).
struct RowSource {
    PixelSize size;
    std::function<bool(int first, int count, std::uint32_t* out)> fill;
};

// As the encoders above, from rows made on demand (alpha is not written; no EXIF thumbnail).
// Fails with the message "stopped" when `fill` returns false. `fill` and a sink run on the
// calling thread; PNG deflates on the global queue as above.
[[nodiscard]] Result<std::vector<std::uint8_t>> encodeJpeg(const RowSource& source,
                                                           const JpegOptions& options = {});
[[nodiscard]] Result<std::vector<std::uint8_t>> encodePng(const RowSource& source,
                                                          const PngOptions& options = {});
// As above, the file going to `sink` as it is made, so that it is never held whole: for a file
// written as it is encoded (produceFileAtomically). A sink that fails stops the
// encoding.
[[nodiscard]] Result<void> encodePng(const RowSource& source, const PngOptions& options,
                                     const ByteSink& sink);

// An upright, opaque picture of 16 bits a sample made band by band as an encoder asks for it, as
// RowSource: `fill` writes `count` rows of `size.width` pixels of three samples each (red,
// green, blue, 0 ... 65535) into `out`.
struct WideRowSource {
    PixelSize size;
    std::function<bool(int first, int count, std::uint16_t* out)> fill;
};

// A 16-bit RGB PNG from rows made on demand, the file going to `sink` as it is made; otherwise
// as encodePng from a RowSource.
[[nodiscard]] Result<void> encodePng(const WideRowSource& source, const PngOptions& options,
                                     const ByteSink& sink);

enum class TiffCompression { deflate, lzw };

struct TiffOptions {
    TiffCompression compression = TiffCompression::deflate;
    // zlib level 1...9; 1 to 3 match runs only, the fastest, as PngOptions' levels do.
    int deflateLevel = 3;
};

// A TIFF of RGB strips, 8 bits a sample from a RowSource, 16 from a WideRowSource, with the
// horizontal predictor, in memory (TIFF's directory points back into the file, so it is not
// written as a stream). Deflated strips are compressed on the global queue's threads as well as
// the calling one; LZW on the calling thread. Fails with "stopped" when `fill` returns false.
[[nodiscard]] Result<std::vector<std::uint8_t>> encodeTiff(const RowSource& source,
                                                           const TiffOptions& options = {});
[[nodiscard]] Result<std::vector<std::uint8_t>> encodeTiff(const WideRowSource& source,
                                                           const TiffOptions& options = {});

} // namespace kit
