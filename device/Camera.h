#pragma once

#include "camera-library/Camera.h"

namespace prisel {

// The capture device as the capture screen drives it; the camera library declares it.
using Camera = camlib::Camera;

} // namespace prisel
