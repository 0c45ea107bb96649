/*
 * Tests picture metadata. capturedMetadata builds an EXIF block from a capture time, pixel size,
 * software name and model, and exiv2 reads it back under several TZ settings. withMetadata and the
 * streaming sink from embeddingMetadata must place EXIF and XMP into JPEG and PNG files
 * identically, whatever pieces the encoder's bytes arrive in. Bytes of another format, or metadata
 * with nothing in it, must pass through unchanged.
 */
#include "kit/image/ImageCodec.h"
#include "kit/image/PictureMetadata.h"
#include "tests/support/Pixels.h"
#include "tests/support/ScopedEnvironment.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Absence becomes the text "(none)", so a missing tag can be asserted like any other value.
std::string exifText(const Exiv2::ExifData& exif, const Exiv2::ExifKey& key) {
    const auto found = exif.findKey(key);
    return found == exif.end() ? std::string("(none)") : found->toString();
}

// The capture's local time, with its offset from UTC as the time zone has it then.
TEST(PictureMetadata, CaptureTimeCarriesItsOffset) {
    struct Case {
        const char* zone;
        const char* dateTime;
        const char* offset;
    };
    // 2024-03-05 21:40:30 UTC.
    const auto takenAt = std::chrono::system_clock::time_point(1709674830s);
    // POSIX TZ offsets have the inverted sign. "XST-05:30" is 5 h 30 ahead of UTC, so 21:40:30
    // becomes 03:10:30 the next day with offset +05:30. "XST+08" is 8 hours behind, giving
    // 13:40:30 and -08:00.
    for (const Case c : {Case{"XST-05:30", "2024:03:06 03:10:30", "+05:30"},
                         Case{"XST+08", "2024:03:05 13:40:30", "-08:00"},
                         Case{"UTC0", "2024:03:05 21:40:30", "+00:00"}}) {
        SCOPED_TRACE(c.zone);
        // TZ is changed for this iteration only, so capturedMetadata converts the time in that
        // zone.
        testsupport::ScopedEnvironment zone("TZ", c.zone);
        const auto metadata = kit::capturedMetadata(takenAt, {30, 20}, "Tester 2", "Desk camera");
        ASSERT_TRUE(metadata.ok()) << metadata.error().message;
        Exiv2::ExifData exif;
        // The EXIF bytes are parsed straight from the buffer, with no image file around them.
        Exiv2::ExifParser::decode(exif, metadata.value().exif.data(),
                                  static_cast<std::uint32_t>(metadata.value().exif.size()));
        EXPECT_EQ(exifText(exif, Exiv2::ExifKey("Exif.Photo.DateTimeOriginal")), c.dateTime);
        // 0x9011 in the Photo group is the EXIF OffsetTimeOriginal tag, looked up by number.
        EXPECT_EQ(exifText(exif, Exiv2::ExifKey(0x9011, "Photo")), c.offset);
        EXPECT_EQ(exifText(exif, Exiv2::ExifKey("Exif.Image.Software")), "Tester 2");
        EXPECT_EQ(exifText(exif, Exiv2::ExifKey("Exif.Image.Model")), "Desk camera");
        // The pixel size passed in, 30 x 20, shows up as the EXIF X dimension 30.
        EXPECT_EQ(exifText(exif, Exiv2::ExifKey("Exif.Photo.PixelXDimension")), "30");
        // No position was given, so no GPS tag may be written.
        EXPECT_EQ(exifText(exif, Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude")), "(none)");
    }
    // tzset makes the C library read TZ again, so its zone is the one the other tests run in.
    tzset(); // back to the zone the other tests run in
}

// The metadata lands in the same place however the encoder hands its file over, and the file
// stays one its decoder and exiv2 both read.
TEST(PictureMetadata, EmbeddedInJpegAndPngWhateverTheWrites) {
    // A 9 x 7 picture of one colour keeps the encoders' output small.
    const kit::Image picture = testsupport::solidImage(9, 7, 0xff336699);
    auto captured = kit::capturedMetadata(std::chrono::system_clock::time_point(1700000000s),
                                          {9, 7}, "Tester 2");
    ASSERT_TRUE(captured.ok());
    kit::PictureMetadata metadata = captured.value();
    // A minimal XMP packet whose one property, dc:format, is "image/test" so that it can be found
    // after embedding.
    metadata.xmp = "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                   "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                   "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                   "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                   "dc:format=\"image/test\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    for (const auto format : {kit::ImageFormat::jpeg, kit::ImageFormat::png}) {
        SCOPED_TRACE(format == kit::ImageFormat::jpeg ? "JPEG" : "PNG");
        const auto encoded =
            format == kit::ImageFormat::jpeg ? kit::encodeJpeg(picture) : kit::encodePng(picture);
        ASSERT_TRUE(encoded.ok());
        // The whole-file result is the reference the streaming sink must reproduce byte for byte.
        const auto whole = kit::withMetadata(format, metadata, encoded.value());
        ASSERT_TRUE(whole.ok()) << whole.error().message;
        // The same encoded bytes go to a fresh sink in pieces of 1, 5 and 4096 bytes. With 1-byte
        // pieces every header arrives split over several calls.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
            std::vector<std::uint8_t> out;
            const auto sink = kit::embeddingMetadata(format, metadata, [&](auto bytes) {
                out.insert(out.end(), bytes.begin(), bytes.end());
                return true;
            });
            const std::span<const std::uint8_t> all(encoded.value());
            // The last piece holds only what is left, so pieces need not divide the file size.
            for (std::size_t at = 0; at < all.size(); at += piece)
                ASSERT_TRUE(sink(all.subspan(at, std::min(piece, all.size() - at))));
            EXPECT_EQ(out, whole.value()) << "in pieces of " << piece;
        }
        const auto& file = whole.value();
        if (format == kit::ImageFormat::jpeg) {
            // JFIF stays the first segment, as its readers want.
            ASSERT_GT(file.size(), 4u);
            // Bytes 0 to 2 are the start-of-image marker and the next marker's 0xFF. Byte 3 = 0xE0
            // means the first segment is APP0, where JFIF lives.
            EXPECT_EQ(file[3], 0xe0);
        }
        // The file with metadata still decodes to the original 9 x 7.
        const auto decoded = kit::decodeImage(file, "with metadata");
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        EXPECT_EQ(decoded.value().pixelSize(), (kit::PixelSize{9, 7}));
        // exiv2 must read both the EXIF Software tag and the XMP property back from the same
        // memory buffer.
        auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
        image->readMetadata();
        EXPECT_EQ(exifText(image->exifData(), Exiv2::ExifKey("Exif.Image.Software")), "Tester 2");
        const auto dcFormat = image->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.format"));
        ASSERT_NE(dcFormat, image->xmpData().end());
        EXPECT_EQ(dcFormat->toString(), "image/test");
    }
}

// Bytes that are not the format told pass untouched, and so does anything with no metadata.
TEST(PictureMetadata, OtherBytesPassUntouched) {
    kit::PictureMetadata metadata;
    metadata.xmp = "<x/>";
    // A GIF signature padded with zeros is neither JPEG nor PNG, so for both formats withMetadata
    // must hand it back unchanged.
    const std::vector<std::uint8_t> other = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0,
                                             0,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0};
    for (const auto format : {kit::ImageFormat::jpeg, kit::ImageFormat::png}) {
        const auto out = kit::withMetadata(format, metadata, other);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out.value(), other);
        const auto plain = kit::encodePng(testsupport::solidImage(2, 2, 0xff000000));
        ASSERT_TRUE(plain.ok());
        // With default metadata the PNG comes back unchanged, whichever format is named.
        const auto none = kit::withMetadata(format, {}, plain.value());
        ASSERT_TRUE(none.ok());
        EXPECT_EQ(none.value(), plain.value());
    }
}

} // namespace
