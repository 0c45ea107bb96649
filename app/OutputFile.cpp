/*
 * Checks, before any output is made, whether OUT's folder can take a new file and whether OUT
 * would be replaced. Each check returns a translated message naming the path when it fails, or
 * nothing when it passes.
 */
#include "app/OutputFile.h"

#include "kit/io/Translation.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace prisel {

namespace fs = std::filesystem;

std::optional<std::string> outputFolderProblem(const fs::path& output) {
    // A bare name such as "out.mp4" has no parent, so the working folder is checked instead.
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    std::error_code ec;
    const auto status = fs::status(folder, ec);
    // This is tested before ec, because fs::status also sets ec for a missing path; a missing
    // folder gets its own message, not the raw system text.
    if (status.type() == fs::file_type::not_found)
        return kit::substitute(kit::tr("the folder {folder} does not exist"),
                               {{"folder", folder.string()}});
    if (ec)
        return folder.string() + ": " + ec.message();
    if (!fs::is_directory(status))
        return kit::substitute(kit::tr("{folder} is not a folder"), {{"folder", folder.string()}});
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return kit::substitute(kit::tr("cannot write into the folder {folder}: {reason}"),
                               {{"folder", folder.string()}, {"reason", std::strerror(errno)}});
    return std::nullopt;
}

std::optional<std::string> existingOutputProblem(const fs::path& output, bool force) {
    std::error_code ec;
    // symlink_status counts a dangling link as existing, so the link is not replaced unasked. With
    // force, nothing is checked.
    if (force || !fs::exists(fs::symlink_status(output, ec)))
        return std::nullopt;
    return kit::substitute(kit::tr("{file}: already exists (use --force to replace it)"),
                           {{"file", output.string()}});
}

} // namespace prisel
