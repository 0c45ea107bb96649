// The words for alignment outcomes, apart from the alignment itself (which the program loads
// only when frames are lined up).
#include "composite/PassAlignment.h"
#include "kit/io/Translation.h"

#include <string>
#include <vector>

namespace prisel {

// Each outcome maps to its own translated phrase; `none` also has one ("aligned"), though
// notices() asks for phrases only for frames that were not lined up.
std::string_view describe(AlignmentProblem problem) {
    switch (problem) {
    case AlignmentProblem::none:
        return kit::tr("aligned");
    case AlignmentProblem::emptyFrame:
        return kit::tr("the frame is empty");
    case AlignmentProblem::tooLittleDetail:
        return kit::tr("too little detail to line up");
    case AlignmentProblem::noCommonDetail:
        return kit::tr("no detail in common with the cyan frame");
    case AlignmentProblem::implausibleMotion:
        return kit::tr("the frames differ by more than a small shift, turn or zoom");
    case AlignmentProblem::misfit:
        return kit::tr("the frames differ by more than the camera's turn or tilt can explain");
    case AlignmentProblem::outOfMemory:
        return kit::tr("not enough memory");
    case AlignmentProblem::unavailable:
        return kit::tr("the alignment could not be loaded");
    }
    // Reached only for a value that no case names, such as an integer cast to the enum, which then
    // reads as "not aligned".
    return kit::tr("not aligned");
}

// It picks one of two whole sentences rather than inserting the pass's name, so each sentence is
// translated as a unit; only {reason} is filled in, with describe's phrase.
std::string usedAsItIsNotice(AlignedPass pass, AlignmentProblem problem) {
    const char* text = pass == AlignedPass::magenta
                           ? kit::tr("The magenta frame is used as it is: {reason}.")
                           : kit::tr("The yellow frame is used as it is: {reason}.");
    return kit::substitute(text, {{"reason", std::string(describe(problem))}});
}

// The result is empty when both frames were lined up and has at most two lines, magenta's before
// yellow's.
std::vector<std::string> AlignedPasses::notices() const {
    std::vector<std::string> notices;
    if (!magenta.isAligned())
        notices.push_back(usedAsItIsNotice(AlignedPass::magenta, magenta.problem));
    if (!yellow.isAligned())
        notices.push_back(usedAsItIsNotice(AlignedPass::yellow, yellow.problem));
    return notices;
}

} // namespace prisel
