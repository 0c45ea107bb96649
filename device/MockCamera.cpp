#include "device/MockCamera.h"

#include "device/ImageCropping.h"
#include "kit/image/AssetBundle.h"

#include <limits>
#include <string>
#include <utility>

namespace prisel {

MockCamera::MockCamera() : MockCamera(kit::AssetBundle::main()) {}

MockCamera::MockCamera(std::shared_ptr<const kit::AssetBundle> bundle)
    : m_bundle(std::move(bundle)) {}

void MockCamera::capture(CaptureCompletion completion) {
    const std::string name = "image2" + std::to_string(m_num);
    std::optional<kit::Image> frame;
    if (auto picture = m_bundle->image(name))
        frame = cropped(*picture, {3, 4}, {0, 0});
    completion(std::move(frame));
    // The cycle restarts after 3; a larger number set from outside counts on, and the largest
    // one restarts the cycle rather than overflow.
    if (m_num == 3 || m_num == std::numeric_limits<std::int64_t>::max())
        m_num = 1;
    else
        ++m_num;
}

} // namespace prisel
