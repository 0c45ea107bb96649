#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Writes the bytes (or the text) as the whole of `path`, making the folders above it. A file
// that cannot be written fails the running test.
void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void writeFile(const std::filesystem::path& path, std::string_view text);

// The whole file; empty when it cannot be read.
[[nodiscard]] std::vector<std::uint8_t> readFile(const std::filesystem::path& path);
[[nodiscard]] std::string readText(const std::filesystem::path& path);

} // namespace testsupport
