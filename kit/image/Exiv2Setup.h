#pragma once

// Private to kit/image.
namespace kit::decoders {

// Mutes exiv2's own warnings on stderr and sets up its XMP toolkit, which must be done once
// before threads use it. Call before any use of exiv2; any thread.
void prepareExiv2();

} // namespace kit::decoders
