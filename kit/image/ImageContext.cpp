/*
 * Keeps a per-thread stack of bitmap contexts. Begins push a context or a null placeholder, the
 * calls in between act on the top entry, and endImageContext pops it. A null top hides any context
 * below it.
 */
#include "kit/image/ImageContext.h"

#include <memory>
#include <vector>

namespace kit {

namespace {
// Null entries are the placeholders of failed begins.
std::vector<std::unique_ptr<BitmapContext>>& contextStack() {
    // The stack is thread_local, so a context begun on one thread is never current on another.
    thread_local std::vector<std::unique_ptr<BitmapContext>> stack;
    return stack;
}
} // namespace

bool beginImageContext(Size size, Backdrop backdrop, double scale) {
    auto made = BitmapContext::create(size, backdrop, scale);
    auto& stack = contextStack();
    if (!made) {
        // Without this placeholder, the end paired with a failed begin would pop an outer context
        // that is still in use.
        stack.push_back(nullptr);
        return false;
    }
    stack.push_back(std::make_unique<BitmapContext>(std::move(made).value()));
    return true;
}

BitmapContext* currentImageContext() {
    auto& stack = contextStack();
    return stack.empty() ? nullptr : stack.back().get();
}

void drawImage(const Image& image, const Rect& rect, BlendMode mode, double alpha) {
    if (BitmapContext* context = currentImageContext())
        context->draw(image, rect, mode, alpha);
}

std::optional<Image> imageFromCurrentImageContext() {
    BitmapContext* context = currentImageContext();
    if (!context)
        return std::nullopt;
    auto taken = context->image();
    if (!taken)
        return std::nullopt;
    return std::move(taken).value();
}

void endImageContext() {
    auto& stack = contextStack();
    if (!stack.empty())
        stack.pop_back();
}

} // namespace kit
