#pragma once

namespace kit {

// `natural` is left in a left-to-right layout and right in a right-to-left one.
enum class TextAlignment { natural, left, center, right };

} // namespace kit
