/*
 * Builds encoded image files and metadata in memory for codec tests. writePng drives libpng to
 * produce PNGs with a chosen colour type, bit depth, interlacing, palette, transparency, ICC
 * profile and an eXIf chunk placed before or after the image data; writeJpeg drives libjpeg for
 * grey, RGB or CMYK JPEGs with chosen quality, subsampling, progression or a many-scan script and
 * optional APP1 and ICC markers. writeBlankPng assembles an all-zero grey PNG chunk by chunk,
 * deflating zeros in blocks, and exifWithThumbnail builds EXIF blocks with libexif.
 * readPngWithLibpng decodes with libpng as a reference, catching libpng errors through a setjmp in
 * each reading step, and the byte helpers let tests patch files and fix their checksums.
 */
#include "tests/kit/image/CodecFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libexif/exif-data.h>
#include <png.h>
#include <zlib.h>

// jpeglib.h uses FILE and size_t without including their headers, so it comes after <cstdio>.
#include <jpeglib.h>

namespace codecfixtures {

namespace {

// Samples per pixel for each colour type; a palette pixel is one index. The trailing return covers
// values outside the enumeration.
int channels(PngColor color) {
    switch (color) {
    case PngColor::gray:
    case PngColor::palette:
        return 1;
    case PngColor::grayAlpha:
        return 2;
    case PngColor::rgb:
        return 3;
    case PngColor::rgba:
        return 4;
    }
    return 1;
}

int pngColorType(PngColor color) {
    switch (color) {
    case PngColor::gray:
        return PNG_COLOR_TYPE_GRAY;
    case PngColor::grayAlpha:
        return PNG_COLOR_TYPE_GRAY_ALPHA;
    case PngColor::palette:
        return PNG_COLOR_TYPE_PALETTE;
    case PngColor::rgb:
        return PNG_COLOR_TYPE_RGB;
    case PngColor::rgba:
        return PNG_COLOR_TYPE_RGB_ALPHA;
    }
    return PNG_COLOR_TYPE_GRAY;
}

// libpng write callback: appends each block to the vector writePng gives as the I/O pointer.
void appendPng(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Read cursor over a file in memory: offset counts bytes already handed to libpng and never passes
// the vector's size.
struct PngSource {
    const std::vector<std::uint8_t>* bytes;
    std::size_t offset;
};

void readFromSource(png_structp png, png_bytep out, std::size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // Because offset never exceeds the size, the subtraction cannot wrap; a read past the end
    // raises a libpng error, which comes back through recordPngError to the active setjmp.
    if (length > source->bytes->size() - source->offset)
        png_error(png, "read past the end of the file");
    std::memcpy(out, source->bytes->data() + source->offset, length);
    source->offset += length;
}

// Error callback for reading: copies libpng's message into the std::string given as the error
// pointer, then jumps back to the setjmp in readPngHeader or readPngRows; it must not return.
[[noreturn]] void recordPngError(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

// The two reading steps of readPngWithLibpng. A longjmp out of libpng lands in the step that
// called it, whose frame holds no C++ object; the samples are allocated between the steps.
bool readPngHeader(png_structp png, png_infop info, ReadPng& read) {
    // setjmp returns nonzero when an error jumps back here, turning any failure while reading the
    // header into false.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    read.width = static_cast<int>(png_get_image_width(png, info));
    read.height = static_cast<int>(png_get_image_height(png, info));
    read.colorType = png_get_color_type(png, info);
    read.bitDepth = png_get_bit_depth(png, info);
    read.interlace = png_get_interlace_type(png, info);
    return true;
}

bool readPngRows(png_structp png, png_bytepp rows) {
    // Reads every row through the row pointers, then the chunks after the image data; no
    // transformations are set, so rows keep the layout of the file's own bit depth and colour
    // type.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

} // namespace

// Reference decoder: on success it returns the header fields and the samples, rows back to back at
// libpng's row size; on failure it returns nullopt with libpng's message in error.
std::optional<ReadPng> readPngWithLibpng(const std::vector<std::uint8_t>& bytes,
                                         std::string& error) {
    error.clear();
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, recordPngError, nullptr);
    png_infop info = png_create_info_struct(png);
    PngSource source{&bytes, 0};
    png_set_read_fn(png, &source, readFromSource);
    ReadPng read;
    bool ok = readPngHeader(png, info, read);
    if (ok) {
        // The row size follows bit depth and channels, e.g. 10 pixels of 16-bit RGB take 60 bytes.
        const std::size_t rowBytes = png_get_rowbytes(png, info);
        read.samples.resize(rowBytes * static_cast<std::size_t>(read.height));
        std::vector<png_bytep> rows(static_cast<std::size_t>(read.height));
        for (std::size_t y = 0; y < rows.size(); ++y)
            rows[y] = read.samples.data() + rowBytes * y;
        ok = readPngRows(png, rows.data());
    }
    // Runs on both paths, after any jump, so the read structures are released either way.
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok)
        return std::nullopt;
    return read;
}

// Encodes a PNG fixture; any libpng error ends the process through std::abort in the setjmp
// branch.
std::vector<std::uint8_t> writePng(const PngFixture& f) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
        std::abort();
    png_set_write_fn(png, &out, appendPng, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height),
                 f.bitDepth, pngColorType(f.color),
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // Palette entries come from consecutive RGB triples; a trailing partial triple is dropped.
    for (std::size_t i = 0; i + 2 < f.paletteRgb.size(); i += 3) {
        palette.push_back({f.paletteRgb[i], f.paletteRgb[i + 1], f.paletteRgb[i + 2]});
    }
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // Palette alpha takes precedence over a transparent colour key; a one-value key is a grey
    // level, otherwise the first three values are red, green and blue.
    if (!f.paletteAlpha.empty()) {
        png_set_tRNS(png, info, f.paletteAlpha.data(), static_cast<int>(f.paletteAlpha.size()),
                     nullptr);
    } else if (!f.transparentColor.empty()) {
        png_color_16 color{};
        if (f.transparentColor.size() == 1) {
            color.gray = f.transparentColor[0];
        } else {
            color.red = f.transparentColor[0];
            color.green = f.transparentColor[1];
            color.blue = f.transparentColor[2];
        }
        png_set_tRNS(png, info, nullptr, 0, &color);
    }
    const auto setExif = [&] {
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(f.exif.size()),
                       const_cast<png_bytep>(f.exif.data()));
    };
    // eXIf set before png_write_info goes out with the header chunks; set after the rows, it is
    // written by png_write_end after the image data, which is what exifAfterImage selects.
    if (!f.exif.empty() && !f.exifAfterImage)
        setExif();
    if (!f.icc.empty())
        png_set_iCCP(png, info, "test profile", PNG_COMPRESSION_TYPE_BASE, f.icc.data(),
                     static_cast<png_uint_32>(f.icc.size()));
    png_write_info(png, info);
    // With packing on, each sample below 8 bits takes a whole byte in the buffer below and libpng
    // packs them into the row.
    if (f.bitDepth < 8)
        png_set_packing(png);

    // perRow counts samples, not bytes: width 3 RGB is 9 samples, 18 bytes a row at 16 bits.
    const int perRow = f.width * channels(f.color);
    const int bytesPerSample = f.bitDepth == 16 ? 2 : 1;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(perRow * bytesPerSample * f.height));
    // Copies as many samples as both sides hold; missing samples stay zero, and 16-bit ones go
    // high byte first as PNG stores them.
    for (std::size_t i = 0; i < f.samples.size() && i * bytesPerSample < image.size(); ++i) {
        if (bytesPerSample == 2) {
            image[2 * i] = static_cast<std::uint8_t>(f.samples[i] >> 8);
            image[2 * i + 1] = static_cast<std::uint8_t>(f.samples[i]);
        } else {
            image[i] = static_cast<std::uint8_t>(f.samples[i]);
        }
    }
    std::vector<png_bytep> rows;
    for (int y = 0; y < f.height; ++y)
        rows.push_back(image.data() + static_cast<std::size_t>(y * perRow * bytesPerSample));
    png_write_image(png, rows.data());
    if (!f.exif.empty() && f.exifAfterImage)
        setExif();
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Encodes a JPEG fixture into a buffer that jpeg_mem_dest has libjpeg allocate; the standard error
// manager ends the process on a fatal error.
std::vector<std::uint8_t> writeJpeg(const JpegFixture& f) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(f.width);
    cinfo.image_height = static_cast<JDIMENSION>(f.height);
    const bool cmyk = f.color == JpegColor::cmyk || f.color == JpegColor::adobeInvertedCmyk;
    // Grey takes one component, both CMYK kinds four, everything else three.
    cinfo.input_components = f.color == JpegColor::gray ? 1 : cmyk ? 4 : 3;
    cinfo.in_color_space = f.color == JpegColor::gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, f.quality, TRUE);
    if (cmyk) {
        jpeg_set_colorspace(&cinfo, JCS_CMYK);
        // libjpeg writes an Adobe marker for CMYK; a plain CMYK file has none.
        cinfo.write_Adobe_marker = f.color == JpegColor::adobeInvertedCmyk ? TRUE : FALSE;
    }
    // Sampling factors of 1 on every component turn off chroma subsampling.
    if (f.fullChroma) {
        for (int i = 0; i < cinfo.num_components; ++i) {
            cinfo.comp_info[i].h_samp_factor = 1;
            cinfo.comp_info[i].v_samp_factor = 1;
        }
    }
    std::vector<jpeg_scan_info> script;
    if (f.manyScans) {
        // One grey component: a DC scan, then every AC coefficient on its own, sent first at
        // 1/1024 precision and refined one bit at a time.
        script.push_back({1, {0}, 0, 0, 0, 0});
        // Each coefficient takes 11 scans, one first pass and ten refinements, so the script has 1
        // + 63 x 11 = 694 scans.
        for (int k = 1; k < 64; ++k) {
            script.push_back({1, {0}, k, k, 0, 10});
            for (int bit = 10; bit > 0; --bit)
                script.push_back({1, {0}, k, k, bit, bit - 1});
        }
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
    } else if (f.progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    // Markers must come after jpeg_start_compress and before the first scanline; APP1 is JPEG_APP0
    // + 1.
    if (!f.app1.empty()) {
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, f.app1.data(),
                          static_cast<unsigned int>(f.app1.size()));
    }
    if (!f.icc.empty())
        jpeg_write_icc_profile(&cinfo, f.icc.data(), static_cast<unsigned int>(f.icc.size()));
    const std::size_t stride = static_cast<std::size_t>(f.width * cinfo.input_components);
    std::vector<std::uint8_t> row(stride);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Row y starts at y times stride in samples; samples past the end of the fixture's data
        // become 0.
        const std::size_t start = cinfo.next_scanline * stride;
        for (std::size_t i = 0; i < stride; ++i) {
            std::uint8_t v = start + i < f.samples.size() ? f.samples[start + i] : 0;
            // Files with the Adobe marker store inverted inks; plain files the inks themselves.
            if (f.color == JpegColor::adobeInvertedCmyk)
                v = static_cast<std::uint8_t>(255 - v);
            row[i] = v;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer from jpeg_mem_dest outlives jpeg_destroy_compress and is released with free, so
    // it is copied out first.
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Builds an 8-bit grey PNG whose pixels are all zero, writing chunks directly and deflating zeros
// in blocks, so no image buffer of the full size is held.
std::vector<std::uint8_t> writeBlankPng(int width, int height, bool interlaced) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Appends the length, type, data and an empty CRC slot, then fills the CRC over type and data.
    const auto chunk = [&png](const char* type, const std::vector<std::uint8_t>& data) {
        const std::size_t at = png.size();
        png.resize(at + 8);
        putBigEndian32(png, at, static_cast<std::uint32_t>(data.size()));
        std::memcpy(png.data() + at + 4, type, 4);
        png.insert(png.end(), data.begin(), data.end());
        png.resize(png.size() + 4);
        fixPngChunkCrc(png, at);
    };
    std::vector<std::uint8_t> header(13, 0);
    putBigEndian32(header, 0, static_cast<std::uint32_t>(width));
    putBigEndian32(header, 4, static_cast<std::uint32_t>(height));
    header[8] = 8;                   // bit depth
    header[9] = 0;                   // grey
    header[12] = interlaced ? 1 : 0; // Adam7
    chunk("IHDR", header);

    // Every row is a filter byte and samples, all zero; interlaced, row by row of each pass.
    std::uint64_t rawBytes = 0;
    if (!interlaced) {
        // e.g. 3 x 2 non-interlaced is two rows of one filter byte plus three samples, 8 bytes.
        rawBytes = static_cast<std::uint64_t>(height) * (1 + static_cast<std::uint64_t>(width));
    } else {
        for (int pass = 0; pass < 7; ++pass) {
            const std::uint64_t rows = PNG_PASS_ROWS(static_cast<png_uint_32>(height), pass);
            const std::uint64_t columns = PNG_PASS_COLS(static_cast<png_uint_32>(width), pass);
            // An empty pass has no rows and so no filter bytes; a 1 x 1 image has data only in the
            // first pass.
            if (rows > 0 && columns > 0)
                rawBytes += rows * (1 + columns);
        }
    }
    z_stream stream{};
    deflateInit(&stream, Z_BEST_SPEED);
    std::vector<std::uint8_t> zeros(1 << 20, 0), deflated, out(1 << 16);
    // Each round feeds at most 1 MiB of zeros, counting in 64 bits so width times height beyond 32
    // bits still adds up; the last block goes with Z_FINISH.
    while (true) {
        const auto now = static_cast<uInt>(std::min<std::uint64_t>(rawBytes, zeros.size()));
        rawBytes -= now;
        stream.next_in = zeros.data();
        stream.avail_in = now;
        const int flush = rawBytes == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        // deflate is called until it leaves space in the output buffer, which means it has taken
        // all the input it can for now.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            status = deflate(&stream, flush);
            deflated.insert(deflated.end(), out.data(),
                            out.data() + (out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
        // With no raw bytes at all, the first round already finishes with empty input.
        if (flush == Z_FINISH && status == Z_STREAM_END)
            break;
    }
    deflateEnd(&stream);
    chunk("IDAT", deflated);
    chunk("IEND", {});
    return png;
}

std::vector<std::uint8_t> exifWithOrientation(int orientation) {
    // EXIF with only an orientation and no thumbnail.
    return exifWithThumbnail(orientation, {});
}

std::vector<std::uint8_t> exifWithThumbnail(std::optional<int> orientation,
                                            const std::vector<std::uint8_t>& thumbnail) {
    // Builds a big-endian (Motorola) EXIF block; turning off libexif's follow-specification option
    // keeps it from adjusting the entries to the specification.
    ExifData* data = exif_data_new();
    exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_MOTOROLA);
    if (orientation) {
        // The entry is added to IFD 0 first so it has the parents exif_entry_initialize looks up;
        // the local reference is dropped once the content holds one.
        ExifEntry* entry = exif_entry_new();
        exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
        exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
        exif_set_short(entry->data, EXIF_BYTE_ORDER_MOTOROLA, static_cast<ExifShort>(*orientation));
        exif_entry_unref(entry);
    }
    if (!thumbnail.empty()) {
        // data->data is the thumbnail libexif saves with the block and releases with the ExifData,
        // hence malloc.
        data->data = static_cast<unsigned char*>(std::malloc(thumbnail.size()));
        std::memcpy(data->data, thumbnail.data(), thumbnail.size());
        data->size = static_cast<unsigned int>(thumbnail.size());
    }
    unsigned char* saved = nullptr;
    unsigned int size = 0;
    // saved is allocated by libexif and freed here after copying.
    exif_data_save_data(data, &saved, &size);
    std::vector<std::uint8_t> out(saved, saved + size);
    std::free(saved);
    exif_data_unref(data);
    return out;
}

// Writes the most significant byte first, e.g. 0x01020304 as 01 02 03 04; bytes must already reach
// at + 4.
void putBigEndian32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void putBigEndian16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// Reads the chunk length at at, computes CRC-32 over the four type bytes and the data, and stores
// it right after the data at at + 8 + length; that slot must already exist.
void fixPngChunkCrc(std::vector<std::uint8_t>& bytes, std::size_t at) {
    const std::uint32_t length = static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 |
                                 bytes[at + 2] << 8 | bytes[at + 3];
    const uLong crc = crc32(0, bytes.data() + at + 4, 4 + length);
    putBigEndian32(bytes, at + 8 + length, static_cast<std::uint32_t>(crc));
}

// Scans every byte from offset 2, past the start-of-image marker, and returns the offset of the
// first 0xff followed by marker, even one inside a segment's payload; 0 means none was found.
std::size_t findJpegMarker(const std::vector<std::uint8_t>& bytes, std::uint8_t marker) {
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xff && bytes[i + 1] == marker)
            return i;
    }
    return 0;
}

} // namespace codecfixtures
