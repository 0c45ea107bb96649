#pragma once

#include "kit/core/Geometry.h"
#include "kit/image/BitmapContext.h"
#include "kit/image/BlendMode.h"
#include "kit/image/Image.h"

#include <optional>

// The current image context of the calling thread, as the toolkit's drawing code expects it:
// a per-thread stack of bitmap contexts, the top one current. Every begin is paired with one
// end on the same thread, also when the begin failed; ImageContextScope pairs them for you.
namespace kit {

// Pushes a new context (see BitmapContext::create) and makes it current. When it cannot be
// made (an empty size, for example) a placeholder is pushed instead, so that the matching end
// still pops the right entry; while it is on top there is no current context. Returns whether
// a context was made.
bool beginImageContext(Size size, Backdrop backdrop, double scale);

// The calling thread's current context, or null when there is none.
[[nodiscard]] BitmapContext* currentImageContext();

// Draws into the current context (see BitmapContext::draw); nothing when there is none.
void drawImage(const Image& image, const Rect& rect, BlendMode mode = BlendMode::normal,
               double alpha = 1.0);

// The current context's picture, or none when there is no current context or it failed.
[[nodiscard]] std::optional<Image> imageFromCurrentImageContext();

// Pops the top entry of the calling thread's stack; nothing when the stack is empty.
void endImageContext();

} // namespace kit
