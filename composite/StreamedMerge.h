#pragma once

#include "kit/core/Result.h"
#include "kit/image/Image.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/FileIO.h"

#include <array>
#include <functional>
#include <string>

namespace prisel {

// One pass as the streamed merge reads it: decodes the picture, handing its rows to the handler
// top to bottom as they are read (kit::decodeImageRows or kit::decodeImageFileRows over the
// pass), and returns what the decode returned. Called once, on a thread of the merge's own.
using PassRowReader = std::function<kit::Result<kit::Orientation>(const kit::RowHandler&)>;

// The same for a merge at 16 bits a sample: the decode hands its rows over as 16-bit RGBA
// (kit::decodeImageFileWideRows, or any decoder of deeper pictures through a
// kit::WideRowHandler).
using WidePassRowReader = std::function<kit::Result<kit::Orientation>(const kit::WideRowHandler&)>;

// The file the merged picture becomes: PNG, JPEG or TIFF.
struct MergedFileFormat {
    kit::ImageFormat format = kit::ImageFormat::png;
    int quality = 92;           // JPEG only, 1...100
    kit::TiffOptions tiff = {}; // TIFF only
};

struct StreamedMergeOutcome {
    enum class Status {
        merged, // the whole file went to the sink
        unfit,  // a pass did not suit (see mergeStreamed); what went to the sink is to be dropped
        passFailed,  // a pass could not be read; the message is its decoder's "<name>: <reason>"
        writeFailed, // the encoder or the sink failed; the message is the reason alone
    };
    Status status = Status::merged;
    std::string message;
};

// Merges three passes of `size` pixels into one file as they are decoded, and hands the file to
// `sink` as it is made (PNG) or once encoded (JPEG, TIFF), on the calling thread. The passes are
// read side by side, each on a thread of its own, into a ring of merged rows (red from the first
// pass, green from the second, blue from the third), so no pass is ever held whole and a decode
// that runs ahead waits for room rather than taking memory. Peak memory: the ring (256 rows of
// three channels) and the decoders' own state.
//
// The merge suits opaque, upright passes of exactly `size` as their headers tell. A pass found
// not to suit while it is read (a transparent pixel, a row of another width, more rows than
// `size`, an orientation told only after the pixels) makes the outcome `unfit`, and so does a
// lack of threads: the caller then merges the passes the plain way. A pass that cannot be read
// is reported as such, whatever else happened; every thread has ended when this returns.
[[nodiscard]] StreamedMergeOutcome mergeStreamed(const std::array<PassRowReader, 3>& passes,
                                                 kit::PixelSize size,
                                                 const MergedFileFormat& format,
                                                 const kit::ByteSink& sink);

// The same at 16 bits a sample, into a 16-bit PNG or TIFF (JPEG is refused as a write failure):
// each channel is taken exactly as its pass gives it. The ring holds 16-bit samples, twice the
// memory of the 8-bit one.
[[nodiscard]] StreamedMergeOutcome mergeStreamed(const std::array<WidePassRowReader, 3>& passes,
                                                 kit::PixelSize size,
                                                 const MergedFileFormat& format,
                                                 const kit::ByteSink& sink);

} // namespace prisel
