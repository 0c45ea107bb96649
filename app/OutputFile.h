#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace prisel {

// Why OUT cannot be written into its folder, if it cannot (the folder is missing, is not a
// folder, or may not be written): checked before any decoding, so a mistyped folder costs no
// work. The message names the folder.
[[nodiscard]] std::optional<std::string> outputFolderProblem(const std::filesystem::path& output);

// The whole line for an OUT that exists and may not be replaced ("OUT: already exists (use
// --force to replace it)"), or none.
[[nodiscard]] std::optional<std::string> existingOutputProblem(const std::filesystem::path& output,
                                                               bool force);

} // namespace prisel
