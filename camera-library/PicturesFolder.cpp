/*
 * Forwards the pictures-folder lookup to the shared kit routine, passing the environment lookup
 * through unchanged.
 */
#include "camera-library/PicturesFolder.h"

#include "kit/io/UserDirectories.h"

namespace camlib {

std::optional<std::filesystem::path> picturesFolder(const EnvironmentLookup& environment) {
    return kit::picturesFolder(environment);
}

} // namespace camlib
