/*
 * Looks up named colours, images and data files inside a catalogue folder, reading from disk on
 * every call. Each lookup first rejects an empty folder or an unsafe name. It then reads
 * colors.json, an images/ variant or a data/ file, turning any failure into an empty optional. The
 * shared bundle is located once: from an environment variable, or else from the build or install
 * tree beside the executable. The preferred scale is atomic, so it can change while other threads
 * look up images.
 */
#include "kit/image/AssetBundle.h"

#include "kit/core/ApplicationIdentity.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/FileIO.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>

namespace kit {

namespace {

// The colour table is a few lines; anything much larger is not one.
constexpr std::uintmax_t maxColorTableBytes = 1 << 20;

// These are the scales tried for image variants; image() sorts a copy of this list by preference.
constexpr std::array<int, 3> variantScales{1, 2, 3};

// A name must stay inside its folder: no separators, no dot files (which covers "." and "..").
bool isValidName(std::string_view name) {
    // Inner dots pass ("icon.dark" is valid); only a leading dot is refused.
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string variantFileName(std::string_view name, int scale) {
    std::string file(name);
    if (scale != 1) {
        file += '@';
        file += std::to_string(scale);
        file += 'x';
    }
    file += ".png";
    return file;
}

bool isFolder(const std::filesystem::path& path) {
    // The error_code overload makes a missing or unreadable path count as not a folder instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace

AssetBundle::AssetBundle(std::filesystem::path folder) : m_folder(std::move(folder)) {}

const std::shared_ptr<AssetBundle>& AssetBundle::main() {
    // A function-local static, so the search runs once, even under concurrent first calls; later
    // environment changes are not seen.
    static const std::shared_ptr<AssetBundle> bundle = [] {
        std::error_code error;
        const std::filesystem::path executable =
            std::filesystem::read_symlink("/proc/self/exe", error);
        const ApplicationIdentity identity = applicationIdentity();
        const auto folder = locateMainFolder(
            std::getenv(identity.environmentVariable("RESOURCES").c_str()),
            error ? std::filesystem::path() : executable.parent_path(), identity.resourceFolder);
        return std::make_shared<AssetBundle>(folder.value_or(std::filesystem::path()));
    }();
    return bundle;
}

std::optional<std::filesystem::path>
AssetBundle::locateMainFolder(const char* environmentFolder,
                              const std::filesystem::path& executableFolder,
                              const std::filesystem::path& resourceFolder) {
    // An empty variable counts as unset.
    if (environmentFolder && *environmentFolder)
        return std::filesystem::path(environmentFolder);
    if (executableFolder.empty() || resourceFolder.empty())
        return std::nullopt;
    // The build-tree location wins over the installed one when both exist.
    for (const auto& candidate : {executableFolder / "share" / resourceFolder,
                                  executableFolder / ".." / "share" / resourceFolder}) {
        if (isFolder(candidate))
            return candidate.lexically_normal();
    }
    return std::nullopt;
}

void AssetBundle::setPreferredScale(double scale) {
    if (std::isfinite(scale) && scale > 0)
        m_preferredScale.store(scale);
}

std::optional<Color> AssetBundle::color(std::string_view name) const {
    if (m_folder.empty() || !isValidName(name))
        return std::nullopt;
    // The table is read again on each lookup, with its size capped at maxColorTableBytes.
    auto bytes = readFileLimited(m_folder / "colors.json", maxColorTableBytes);
    if (!bytes)
        return std::nullopt;
    // With exceptions off, malformed JSON yields a discarded value, which fails the is_object
    // check below.
    const auto table = nlohmann::json::parse(bytes.value().begin(), bytes.value().end(), nullptr,
                                             /*allow_exceptions=*/false);
    if (!table.is_object())
        return std::nullopt;
    const auto entry = table.find(name);
    if (entry == table.end() || !entry->is_string())
        return std::nullopt;
    // Color::fromHex's own result decides whether the colour exists.
    return Color::fromHex(entry->get_ref<const std::string&>());
}

std::optional<Image> AssetBundle::image(std::string_view name) const {
    if (m_folder.empty() || !isValidName(name))
        return std::nullopt;
    // The preferred variant first, then larger ones (a larger picture scales down cleanly),
    // then smaller ones.
    std::array<int, 3> order = variantScales;
    const double preferred = preferredScale();
    auto rank = [preferred](int scale) {
        // Scales at or above the preferred one come first, smallest first; smaller ones follow,
        // largest first. A preferred scale of 2 or 1.5 gives 2, 3, 1; a preferred scale of 4 gives
        // 3, 2, 1.
        return scale >= preferred ? std::pair(0, scale) : std::pair(1, -scale);
    };
    std::sort(order.begin(), order.end(), [&](int a, int b) { return rank(a) < rank(b); });
    for (int scale : order) {
        auto decoded = decodeImageFile(m_folder / "images" / variantFileName(name, scale));
        if (decoded)
            return decoded.value().withScale(scale);
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> AssetBundle::data(std::string_view name) const {
    if (m_folder.empty() || !isValidName(name))
        return std::nullopt;
    // The name is appended as one path element; isValidName keeps it free of separators.
    auto bytes = readFileLimited(m_folder / "data" / std::string(name));
    if (!bytes)
        return std::nullopt;
    // Moving out of the Result avoids copying the file's bytes.
    return std::move(bytes).value();
}

} // namespace kit
