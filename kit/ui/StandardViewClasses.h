#pragma once

namespace kit {

class ViewClassRegistry;

// Registers the kit's view classes and the keys layout files set on them:
//   View       frame, backgroundColor, alpha, hidden, userInteractionEnabled, exclusiveTouch,
//              clipsToBounds, tintColor, tag, layoutDirection
//   Control    enabled, selected
//   ImageView  image, imageRenderingMode, contentMode
//   Button     title, titleColor, image (each per control state), fontSize, fontWeight
//   Label      text, textColor, fontSize, fontWeight, textAlignment, numberOfLines
void registerStandardViewClasses(ViewClassRegistry& registry);

} // namespace kit
