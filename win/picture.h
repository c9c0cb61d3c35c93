#pragma once

// The banner strip's built-in picture: the JPEG the program carries in its resources.

#include <windows.h>

namespace botsift::win {

// The picture as a bitmap the caller owns, or null when it cannot be decoded.
HBITMAP LoadBannerPicture(HINSTANCE instance);

}  // namespace botsift::win
