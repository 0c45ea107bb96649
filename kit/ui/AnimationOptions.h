#pragma once

namespace kit {

// How an animated value moves between its old and new value over the duration.
enum class AnimationCurve { easeInOut, easeIn, easeOut, linear };

struct AnimationOptions {
    AnimationCurve curve = AnimationCurve::easeInOut;
};

} // namespace kit
