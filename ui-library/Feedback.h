#pragma once

#include <cstdint>
#include <optional>

namespace uilib {

// A short cue that confirms a user action. On a desktop it is a brief translucent flash over
// the key window (about 80 ms, drawn with the kit's animation, taking no touches); every call
// is also recorded so tests can observe it.
class Feedback {
  public:
    struct FeedbackType {
        enum class Kind { selection, impact, notification };
        Kind kind = Kind::selection;
        int value = 0;

        [[nodiscard]] static FeedbackType selection();
        // The first kind that carries a value; the capture screen passes impact(0).
        [[nodiscard]] static FeedbackType impact(int value);
        [[nodiscard]] static FeedbackType notification(int value);

        friend bool operator==(const FeedbackType&, const FeedbackType&) = default;
    };

    // Plays the cue. Meant for the main thread; a call from another thread is recorded at once
    // and its flash is drawn on a later turn of the main queue.
    static void execution(FeedbackType type);

    // How many times execution ran since the program started, and with what type last.
    // Any thread.
    [[nodiscard]] static std::uint64_t executionCount();
    [[nodiscard]] static std::optional<FeedbackType> lastExecution();
};

} // namespace uilib
