#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

// The EXIF block of a JPEG (its APP1 segment) or PNG (its eXIf chunk) file, with the "Exif\0\0"
// mark of a JPEG segment in front as libexif takes it; empty when the file has none. Walked
// here, apart from the kit's own reader.
inline std::vector<std::uint8_t> exifBlock(const std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
    if (file.size() > 8 && file[0] == 0x89) {
        for (std::size_t at = 8; at + 12 <= file.size();) {
            const std::size_t length = std::size_t{file[at]} << 24 |
                                       std::size_t{file[at + 1]} << 16 |
                                       std::size_t{file[at + 2]} << 8 | file[at + 3];
            if (at + 12 + length > file.size())
                break;
            if (std::memcmp(&file[at + 4], "eXIf", 4) == 0) {
                block.insert(block.end(), file.begin() + static_cast<long>(at + 8),
                             file.begin() + static_cast<long>(at + 8 + length));
                return block;
            }
            at += 12 + length;
        }
        return {};
    }
    for (std::size_t at = 2; at + 10 <= file.size() && file[at] == 0xff;) {
        const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (file[at + 1] == 0xda || at + 2 + length > file.size())
            break;
        if (file[at + 1] == 0xe1 && std::memcmp(&file[at + 4], "Exif\0\0", 6) == 0) {
            block.insert(block.end(), file.begin() + static_cast<long>(at + 10),
                         file.begin() + static_cast<long>(at + 2 + length));
            return block;
        }
        at += 2 + length;
    }
    return {};
}

} // namespace testsupport
