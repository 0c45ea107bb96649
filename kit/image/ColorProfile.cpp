// Colour profiles: read from picture files (exiv2, libheif), checked and made with LittleCMS.

#include "kit/image/ColorProfile.h"

#include "kit/image/Exiv2Setup.h"
#include "kit/image/ImageCodec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <lcms2.h>
#include <libheif/heif.h>
#include <optional>
#include <string>

namespace kit {

namespace {

// Closes a LittleCMS profile when its handle is dropped, so every return path releases it.
struct ProfileClose {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfileHandle = std::unique_ptr<void, ProfileClose>;

// Where the 16-byte profile ID (an MD5 of the profile, or zeros) lies in an ICC header.
constexpr std::size_t profileIdAt = 84;
// With the ID at offset 84, it ends at byte 100; savedProfile and operator== check for that length
// before reading it.
constexpr std::size_t profileIdSize = 16;

// The parameters of LittleCMS's curve type 4, Y = (aX + b)^g for X >= d, else cX.
using CurveParameters = std::array<double, 5>;

// Builds one tone curve and uses it for all three channels, with each primary and the white point
// at Y = 1. `gamma22` matters only for Transfer::gamma22. The result is null when the curve or the
// profile cannot be built, and savedProfile turns that into empty bytes.
ProfileHandle madeProfile(const ColorProfile::Primaries& p, ColorProfile::Transfer transfer,
                          double gamma22) {
    const cmsCIExyY white{p.whiteX, p.whiteY, 1.0};
    const cmsCIExyYTRIPLE primaries{
        {p.redX, p.redY, 1.0}, {p.greenX, p.greenY, 1.0}, {p.blueX, p.blueY, 1.0}};
    cmsToneCurve* curve = nullptr;
    switch (transfer) {
    case ColorProfile::Transfer::srgb: {
        // The order is g, a, b, c, d. For X = 0.5, ((0.5 + 0.055) / 1.055)^2.4 ≈ 0.214; below d, X
        // = 0.04 gives 0.04 / 12.92 ≈ 0.0031.
        const CurveParameters srgb{2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(nullptr, 4, srgb.data());
        break;
    }
    case ColorProfile::Transfer::bt709: {
        // The inverse of the BT.709 camera curve: g = 1/0.45 ≈ 2.22, and the linear part ends at
        // 0.081, which is 4.5 × 0.018.
        const CurveParameters bt709{1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
        curve = cmsBuildParametricToneCurve(nullptr, 4, bt709.data());
        break;
    }
    case ColorProfile::Transfer::linear:
        curve = cmsBuildGamma(nullptr, 1.0);
        break;
    case ColorProfile::Transfer::gamma22:
        curve = cmsBuildGamma(nullptr, gamma22);
        break;
    case ColorProfile::Transfer::gamma28:
        curve = cmsBuildGamma(nullptr, 2.8);
        break;
    }
    if (!curve)
        return nullptr;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    ProfileHandle profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return profile;
}

// Where the creation date lies in an ICC header.
constexpr std::size_t creationDateAt = 24;
constexpr std::size_t creationDateSize = 12;

// Serialises in two passes: the first call with no buffer asks for the size, and the second writes
// the bytes. Null input, failure, or a result too short to hold an ID gives empty bytes.
std::vector<std::uint8_t> savedProfile(void* profile) {
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size) || size == 0)
        return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size) || size < profileIdAt + profileIdSize)
        return {};
    bytes.resize(size);
    // Without the moment it was made (and so without an ID, which would cover it), a made
    // profile is the same bytes each time: made twice, it is told equal to itself.
    std::fill_n(bytes.begin() + creationDateAt, creationDateSize, 0);
    // The size check above keeps both ranges inside the buffer: the date ends at byte 36 and the
    // ID at byte 100. A zeroed ID makes operator== compare the bytes themselves.
    std::fill_n(bytes.begin() + profileIdAt, profileIdSize, 0);
    return bytes;
}

// Passes a success through unchanged; an error gets the file's path put in front of its message.
Result<ColorProfile> withReason(const std::filesystem::path& path, Result<ColorProfile> profile) {
    if (profile)
        return profile;
    return Error{path.string() + ": " + profile.error().message};
}

struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};

// The space an nclx colour box names (code points of ITU-T H.273).
ColorProfile nclxProfile(const heif_color_profile_nclx& nclx) {
    using Transfer = ColorProfile::Transfer;
    // Any transfer code not listed below keeps this sRGB default.
    Transfer transfer = Transfer::srgb;
    switch (nclx.transfer_characteristics) {
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
        transfer = Transfer::bt709;
        break;
    case heif_transfer_characteristic_linear:
        transfer = Transfer::linear;
        break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
        transfer = Transfer::gamma22;
        break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
        transfer = Transfer::gamma28;
        break;
    default:
        // The sRGB curve, and what 8-bit pixels cannot show anyway (PQ, HLG): read as sRGB.
        break;
    }
    // BT.709 primaries are sRGB's primaries with a D65 white. Unspecified and unknown codes are
    // read the same way.
    const bool srgbPrimaries =
        nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
        nclx.color_primaries == heif_color_primaries_unspecified ||
        nclx.color_primaries > heif_color_primaries_EBU_Tech_3213_E; // unknown: as unspecified
    // Plain sRGB without a profile, so it compares equal to a file that has no colour information
    // and no conversion gets built.
    if (srgbPrimaries && transfer == Transfer::srgb)
        return ColorProfile{};
    if (srgbPrimaries)
        return ColorProfile::fromPrimaries({0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290},
                                           transfer);
    // Uses the chromaticities libheif filled in for the primaries code.
    return ColorProfile::fromPrimaries({nclx.color_primary_red_x, nclx.color_primary_red_y,
                                        nclx.color_primary_green_x, nclx.color_primary_green_y,
                                        nclx.color_primary_blue_x, nclx.color_primary_blue_y,
                                        nclx.color_primary_white_x, nclx.color_primary_white_y},
                                       transfer);
}

// Reads the file's boxes through libheif without decoding pixels, and looks at the primary image.
// If the ICC bytes cannot be read, the nclx box is tried next; when neither exists, the result is
// sRGB.
Result<ColorProfile> heifProfile(const std::filesystem::path& path) {
    std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context)
        return Error{"not enough memory"};
    heif_error error = heif_context_read_from_file(context.get(), path.c_str(), nullptr);
    heif_image_handle* handle = nullptr;
    if (error.code == heif_error_Ok)
        error = heif_context_get_primary_image_handle(context.get(), &handle);
    // An error from reading the file or from finding its primary image is reported with libheif's
    // message, or with empty parentheses when libheif gives none.
    if (error.code != heif_error_Ok)
        return Error{std::string("invalid HEIF data (") + (error.message ? error.message : "") +
                     ")"};
    // Releases the handle on every return that follows.
    std::unique_ptr<heif_image_handle, HeifHandleRelease> owned(handle);
    // An ICC profile wins over an nclx box when a file has both.
    if (const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle); size > 0) {
        std::vector<std::uint8_t> icc(size);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
            return ColorProfile::fromIcc(icc);
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
        return ColorProfile{};
    const ColorProfile profile = nclxProfile(*nclx);
    // nclxProfile has already taken the values it needs, so the nclx data can be freed here.
    heif_nclx_color_profile_free(nclx);
    return profile;
}

// prepareExiv2 is called before any other exiv2 use. Errors that exiv2 throws become error results
// with exiv2's message. An ICC profile comes first, then the EXIF signs of Adobe RGB, and
// otherwise sRGB.
Result<ColorProfile> exivProfile(const std::filesystem::path& path) {
    decoders::prepareExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(path.string());
        if (!image.get())
            return Error{"cannot be read"};
        image->readMetadata();
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image->iccProfile();
            // A negative size is clamped to zero, and an empty span then fails in fromIcc as a
            // damaged profile.
            return ColorProfile::fromIcc(
                {icc->pData_, static_cast<std::size_t>(std::max<long>(icc->size_, 0))});
        }
        const Exiv2::ExifData& exif = image->exifData();
        // findKey returns end() when the key is absent, which the test below checks before reading
        // the value.
        const auto interop = exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex"));
        const auto space = exif.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace"));
        // Cameras set to Adobe RGB mark it so: "uncalibrated" (2) under the interoperability
        // index R03.
        if ((interop != exif.end() && interop->toString() == "R03") ||
            (space != exif.end() && space->count() > 0 && space->toLong() == 2))
            return ColorProfile::adobeRgb();
        return ColorProfile{};
    } catch (const std::exception& error) {
        return Error{error.what()};
    }
}

} // namespace

ColorProfile::ColorProfile(std::vector<std::uint8_t> icc)
    : m_icc(std::make_shared<const std::vector<std::uint8_t>>(std::move(icc))) {}

// Refuses more than 255 × 65519 = 16,707,345 bytes, which also keeps the size inside
// cmsUInt32Number. The profile must be RGB, and 8-bit transforms to and from sRGB must both be
// buildable, so a later between() with sRGB can join it either way.
Result<ColorProfile> ColorProfile::fromIcc(std::span<const std::uint8_t> icc) {
    // What 255 JPEG APP2 segments hold, which is far above any real profile.
    constexpr std::size_t maxIccBytes = 255 * (65533 - 14);
    if (icc.size() > maxIccBytes)
        return Error{"colour profile too large"};
    ProfileHandle profile(
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!profile)
        return Error{"damaged colour profile"};
    if (cmsGetColorSpace(profile.get()) != cmsSigRgbData)
        return Error{"not an RGB colour profile"};
    ProfileHandle srgb(cmsCreate_sRGBProfile());
    // The first pass converts profile → sRGB, the second sRGB → profile. Each test transform is
    // deleted as soon as it is made.
    for (const bool input : {true, false}) {
        void* from = input ? profile.get() : srgb.get();
        void* to = input ? srgb.get() : profile.get();
        cmsHTRANSFORM transform = cmsCreateTransform(
            from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        if (!transform)
            return Error{"unusable colour profile"};
        cmsDeleteTransform(transform);
    }
    // The bytes are kept as given, not as LittleCMS would save them, so IDs and bytes compare as
    // they are in the file.
    return ColorProfile(std::vector<std::uint8_t>(icc.begin(), icc.end()));
}

ColorProfile ColorProfile::fromPrimaries(const Primaries& primaries, Transfer transfer) {
    // Passes 2.2, which only Transfer::gamma22 uses.
    return ColorProfile(savedProfile(madeProfile(primaries, transfer, 2.2).get()));
}

ColorProfile ColorProfile::adobeRgb() {
    // Adobe RGB's gamma is 563/256 ≈ 2.1992 rather than 2.2, and its primaries differ from sRGB's
    // only in green.
    return ColorProfile(
        savedProfile(madeProfile({0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 0.3127, 0.3290},
                                 Transfer::gamma22, 563.0 / 256.0)
                         .get()));
}

ColorProfile ColorProfile::displayP3() {
    // Built through fromPrimaries, so two calls give identical bytes and compare equal.
    return fromPrimaries({0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290},
                         Transfer::srgb);
}

std::span<const std::uint8_t> ColorProfile::icc() const {
    if (!m_icc)
        return {};
    return *m_icc;
}

// If either side is empty, the two are equal only when both are empty. A non-zero ID that matches
// settles equality at once; otherwise the whole byte sequences are compared. Two made P3 profiles
// have zeroed IDs, so they compare byte for byte and match.
bool operator==(const ColorProfile& a, const ColorProfile& b) {
    const auto x = a.icc();
    const auto y = b.icc();
    if (x.empty() || y.empty())
        return x.empty() && y.empty();
    static constexpr std::array<std::uint8_t, profileIdSize> noId{};
    if (x.size() >= profileIdAt + profileIdSize && y.size() >= profileIdAt + profileIdSize) {
        const auto idX = x.subspan(profileIdAt, profileIdSize);
        const auto idY = y.subspan(profileIdAt, profileIdSize);
        if (!std::equal(idX.begin(), idX.end(), noId.begin()) &&
            std::equal(idX.begin(), idX.end(), idY.begin()))
            return true;
    }
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

Result<ColorProfile> readColorProfile(const std::filesystem::path& path) {
    // Only the first 64 bytes are sniffed, and a shorter file passes just what was read. HEIF goes
    // to libheif; everything else goes to exiv2, whose failures become errors.
    std::array<std::uint8_t, 64> head{};
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Error{path.string() + ": cannot be read"};
    file.read(reinterpret_cast<char*>(head.data()), head.size());
    const auto read = static_cast<std::size_t>(file.gcount());
    const auto format = sniffImageFormat(std::span(head).first(read));
    if (format == ImageFormat::heif)
        return withReason(path, heifProfile(path));
    return withReason(path, exivProfile(path));
}

} // namespace kit
