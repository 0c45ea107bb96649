#pragma once

#include <algorithm>
#include <cstdint>
#include <lcms2.h>
#include <vector>

namespace testsupport {

// A profile's bytes as LittleCMS writes them; empty when it cannot.
inline std::vector<std::uint8_t> savedIcc(cmsHPROFILE profile) {
    std::vector<std::uint8_t> bytes;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    if (profile)
        cmsCloseProfile(profile);
    // The creation date left out, so that a profile made twice is the same bytes.
    if (bytes.size() >= 36)
        std::fill_n(bytes.begin() + 24, 12, 0);
    return bytes;
}

// Display P3, made here from its primaries, D65 and the sRGB curve with LittleCMS alone. With
// `extraBytes`, a private tag of that many bytes makes the profile large: for profiles that need
// more than one JPEG segment.
inline std::vector<std::uint8_t> displayP3Icc(std::size_t extraBytes = 0) {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &p3, curves);
    cmsFreeToneCurve(curve);
    if (profile && extraBytes > 0) {
        std::vector<std::uint8_t> filler(extraBytes);
        for (std::size_t i = 0; i < filler.size(); ++i)
            filler[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        cmsWriteRawTag(profile, static_cast<cmsTagSignature>(0x70746573), filler.data(),
                       static_cast<cmsUInt32Number>(filler.size()));
    }
    return savedIcc(profile);
}

} // namespace testsupport
