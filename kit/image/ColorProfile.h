#pragma once

#include "kit/core/Result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace kit {

// The colour space a picture's pixel values are in: an ICC profile, or sRGB, which a picture
// without a profile is taken to be in. Cheap to copy (the profile's bytes are shared and never
// change). Safe to share across threads.
class ColorProfile {
  public:
    // sRGB, told by no profile at all.
    ColorProfile() = default;

    // The profile in `icc`, once LittleCMS has read it as an RGB profile it can convert from and
    // to; an error saying why not otherwise (a damaged profile, a grey or CMYK one).
    [[nodiscard]] static Result<ColorProfile> fromIcc(std::span<const std::uint8_t> icc);

    // CIE xy chromaticities of an RGB space's primaries and white point.
    struct Primaries {
        double redX, redY, greenX, greenY, blueX, blueY, whiteX, whiteY;
    };
    // How encoded values relate to light.
    enum class Transfer {
        srgb,    // the sRGB curve (Display P3 uses it too)
        bt709,   // the video curve of BT.709 and BT.2020
        linear,  // values proportional to light
        gamma22, // a pure power of 2.2 (563/256 for Adobe RGB)
        gamma28,
    };
    // A made profile for an RGB space: its primaries, white point and curve.
    [[nodiscard]] static ColorProfile fromPrimaries(const Primaries& primaries, Transfer transfer);
    // Adobe RGB (1998), which cameras name in EXIF (ColorSpace 2, interoperability "R03").
    [[nodiscard]] static ColorProfile adobeRgb();
    // Display P3: the P3 primaries, D65 and the sRGB curve, as phones shoot.
    [[nodiscard]] static ColorProfile displayP3();

    // True for sRGB told by no profile: there is nothing to embed.
    [[nodiscard]] bool isSrgb() const { return !m_icc; }
    // The ICC profile's bytes; empty for sRGB.
    [[nodiscard]] std::span<const std::uint8_t> icc() const;

    // The same space: both sRGB, or profiles alike byte for byte or carrying the same profile
    // ID. A profile that describes sRGB is not the same as none: converting between them costs
    // a transform but changes next to nothing.
    friend bool operator==(const ColorProfile& a, const ColorProfile& b);

  private:
    explicit ColorProfile(std::vector<std::uint8_t> icc);
    std::shared_ptr<const std::vector<std::uint8_t>> m_icc;
};

// The colour space of a picture file, without decoding its pixels: the embedded ICC profile
// (JPEG APP2, PNG iCCP, TIFF, WebP ICCP, HEIF colr "prof" or "nclx"), else Adobe RGB when its EXIF
// says so, else sRGB. An error when the file cannot be read or its profile cannot be used, with
// the reason; the pixels are then best taken as sRGB. Any thread.
[[nodiscard]] Result<ColorProfile> readColorProfile(const std::filesystem::path& path);

} // namespace kit
