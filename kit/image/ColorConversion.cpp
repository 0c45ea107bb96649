// Row conversions between colour spaces through LittleCMS.

#include "kit/image/ColorConversion.h"

#include "kit/image/PixelBuffer.h"

#include <algorithm>
#include <bit>
#include <lcms2.h>
#include <vector>

namespace kit {

namespace {

// Native ARGB32 as LittleCMS names byte layouts. Little-endian memory holds B, G, R, A.
static_assert(std::endian::native == std::endian::little, "ARGB32 byte order");
// PREMUL_SH(1) marks the colour bytes as premultiplied by alpha, so this transform has to undo and
// redo the premultiplication around the colour conversion.
constexpr cmsUInt32Number argb32Format = TYPE_BGRA_8 | PREMUL_SH(1);
// The same byte layout without the premultiplied mark. It is used only for rows where every alpha
// is 255, because premultiplied and straight values are then equal.
constexpr cmsUInt32Number opaqueArgb32Format = TYPE_BGRA_8;
// Wide rows are premultiplied too, but LittleCMS's 16-bit premultiplied formats do not convert
// correctly here: such rows are unpremultiplied around the transform (convert()).
constexpr cmsUInt32Number rgba16Format = TYPE_RGBA_16;

// Closes a profile when its handle is dropped, so between() closes both profiles on every return,
// error returns included.
struct ProfileClose {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfileHandle = std::unique_ptr<void, ProfileClose>;

// Without ICC bytes, LittleCMS builds sRGB itself; otherwise the shared bytes are parsed. A null
// handle means they could not be read.
ProfileHandle opened(const ColorProfile& profile) {
    if (profile.isSrgb())
        return ProfileHandle(cmsCreate_sRGBProfile());
    const auto icc = profile.icc();
    return ProfileHandle(
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

} // namespace

// For argb32, `opaque` converts rows without a transparent pixel, about twice as fast: their
// colour needs no dividing by alpha, and their alpha, left alone in place, stays.
struct ColorConversion::Transform {
    // Takes ownership of both handles. `madeOpaque` is null for rgba16.
    Transform(cmsHTRANSFORM made, cmsHTRANSFORM madeOpaque) : handle(made), opaque(madeOpaque) {}
    // Copying is deleted because two copies would delete the same LittleCMS transforms twice;
    // ColorConversion shares one Transform through shared_ptr instead.
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;
    // `handle` is never null, since between() returns before building a Transform when it is.
    // `opaque` is null for rgba16 and is deleted only when present.
    ~Transform() {
        cmsDeleteTransform(handle);
        if (opaque)
            cmsDeleteTransform(opaque);
    }
    cmsHTRANSFORM handle;
    cmsHTRANSFORM opaque;
};

// Equal profiles give an empty optional without touching LittleCMS. Otherwise both profiles are
// opened, a general transform is built, and for argb32 an opaque-only transform is built too. The
// profiles are closed on return, since the transforms no longer need them.
Result<std::optional<ColorConversion>>
ColorConversion::between(const ColorProfile& from, const ColorProfile& to, Pixels pixels) {
    if (from == to)
        return std::optional<ColorConversion>{};
    const ProfileHandle input = opened(from);
    const ProfileHandle output = opened(to);
    if (!input || !output)
        return Error{"damaged colour profile"};
    // The input and output layouts are the same, which lets the rows convert in place.
    const cmsUInt32Number format = pixels == Pixels::argb32 ? argb32Format : rgba16Format;
    // No cache: it only helps runs of one colour, and without it the transform keeps no state
    // between calls.
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA;
    // COPY_ALPHA carries each pixel's alpha across unchanged.
    cmsHTRANSFORM made = cmsCreateTransform(input.get(), format, output.get(), format,
                                            INTENT_RELATIVE_COLORIMETRIC, flags);
    if (!made)
        return Error{"the colour profiles cannot be joined"};
    cmsHTRANSFORM opaque = nullptr;
    if (pixels == Pixels::argb32) {
        opaque =
            cmsCreateTransform(input.get(), opaqueArgb32Format, output.get(), opaqueArgb32Format,
                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        // `made` is not yet owned by a Transform here, so it has to be deleted by hand or it would
        // leak.
        if (!opaque) {
            cmsDeleteTransform(made);
            return Error{"the colour profiles cannot be joined"};
        }
    }
    return std::optional<ColorConversion>(
        ColorConversion(std::make_shared<const Transform>(made, opaque), pixels));
}

// A row of the other pixel kind is left untouched. ANDing every pixel keeps 0xff in the top byte
// only if every alpha is 255: 0xff102030 AND 0x80080808 leaves 0x80, so that row takes the
// premultiplied transform. An empty row keeps 0xff000000 and runs the opaque transform on zero
// pixels.
void ColorConversion::convert(std::span<std::uint32_t> row) const {
    if (m_pixels != Pixels::argb32)
        return;
    std::uint32_t alpha = 0xff000000u;
    for (const std::uint32_t pixel : row)
        alpha &= pixel;
    cmsDoTransform(alpha == 0xff000000u ? m_transform->opaque : m_transform->handle, row.data(),
                   row.data(), static_cast<cmsUInt32Number>(row.size()));
}

// A row of the other pixel kind is left untouched. The alpha is every fourth value, starting at
// index 3, and trailing values that don't make a whole pixel are ignored by the loops and by the
// transform.
void ColorConversion::convert(std::span<std::uint16_t> row) const {
    if (m_pixels != Pixels::rgba16)
        return;
    constexpr std::uint32_t opaque = 65535;
    bool translucent = false;
    for (std::size_t i = 3; i < row.size(); i += 4)
        translucent = translucent || row[i] != opaque;
    // Colour values of a translucent pixel are taken out of its alpha and put back after.
    if (translucent)
        for (std::size_t i = 0; i + 3 < row.size(); i += 4) {
            // Unpremultiplies with rounding, clamped at 65535 so a colour above its alpha cannot
            // overflow. For a = 32768 and c = 16384: (16384·65535 + 16384) / 32768 = 32768. An
            // alpha of 0 gives colour 0.
            const std::uint32_t a = row[i + 3];
            for (std::size_t c = 0; c < 3; ++c)
                row[i + c] = a == 0
                                 ? 0
                                 : static_cast<std::uint16_t>(std::min<std::uint64_t>(
                                       (std::uint64_t{row[i + c]} * opaque + a / 2) / a, opaque));
        }
    // LittleCMS counts pixels, so the number of values is divided by four.
    cmsDoTransform(m_transform->handle, row.data(), row.data(),
                   static_cast<cmsUInt32Number>(row.size() / 4));
    if (translucent)
        for (std::size_t i = 0; i + 3 < row.size(); i += 4) {
            // Premultiplies again with rounding: 32768·32768 plus 32767, divided by 65535, gives
            // back 16384. Opaque pixels in the same row come out unchanged.
            const std::uint32_t a = row[i + 3];
            for (std::size_t c = 0; c < 3; ++c)
                row[i + c] = static_cast<std::uint16_t>(
                    (std::uint64_t{row[i + c]} * a + opaque / 2) / opaque);
        }
}

// The incoming span is const, so each row is copied into `scratch` and converted there. The buffer
// is reused from row to row and is shared by copies of the returned handler. The result of `next`
// is passed back.
RowHandler ColorConversion::converting(RowHandler next) const {
    auto scratch = std::make_shared<std::vector<std::uint32_t>>();
    return [conversion = *this, next = std::move(next),
            scratch](int y, std::span<const std::uint32_t> row) {
        scratch->assign(row.begin(), row.end());
        conversion.convert(std::span<std::uint32_t>(*scratch));
        return next(y, *scratch);
    };
}

// Works like converting(), on 16-bit values, with its own scratch buffer.
WideRowHandler ColorConversion::convertingWide(WideRowHandler next) const {
    auto scratch = std::make_shared<std::vector<std::uint16_t>>();
    return [conversion = *this, next = std::move(next),
            scratch](int y, std::span<const std::uint16_t> row) {
        scratch->assign(row.begin(), row.end());
        conversion.convert(std::span<std::uint16_t>(*scratch));
        return next(y, *scratch);
    };
}

// An empty image comes back as it is. Otherwise the source is read as rows of exactly width
// pixels, one after another, copied into a new buffer and converted there, so the source image is
// never changed.
Result<Image> ColorConversion::converted(const Image& image) const {
    if (image.isEmpty())
        return image;
    auto buffer = PixelBuffer::allocate(image.pixelSize());
    if (!buffer)
        return Error{notEnoughMemoryFor(image.pixelSize())};
    const std::uint32_t* source = image.pixels();
    const auto width = static_cast<std::size_t>(buffer->width());
    for (int y = 0; y < buffer->height(); ++y) {
        std::uint32_t* out = buffer->row(y);
        std::copy(source + static_cast<std::size_t>(y) * width,
                  source + static_cast<std::size_t>(y + 1) * width, out);
        convert(std::span(out, width));
    }
    return Image(std::move(*buffer), image.scale(), image.orientation());
}

} // namespace kit
