// Screenshots of a window, saved as PNG files for a person to look at.
#pragma once

#include <windows.h>

#include <string>

// Copies what the screen shows of `window` (its frame and caption included)
// into a PNG file at `path`. False on failure.
bool SaveWindowScreenshot(HWND window, const std::wstring& path);
