#pragma once

#include "fileaccess.h"
#include "programfacts.h"

#include <cstdint>
#include <string>

namespace tarnwell {

inline constexpr const char* sIniFileName = facts::settingsFileName;

// The window's placement: Left/Top are the frame's screen position,
// Width/Height the client area's size, all in pixels.
struct WindowPlacement {
    std::int32_t Height = 340;
    std::int32_t Width = 480;
    std::int32_t Top = 10;
    std::int32_t Left = 10;
};

// Directory part of the executable's path (up to and including its last "/")
// followed by "Tarnwellini.txt".
std::string iniFilePathFor(const std::string& executablePath);
std::string defaultIniFilePath();

// Reads "Height", "Width", "Top", "Left" of section "WindowProperties",
// each the stored integer or its default. Never creates or writes the file.
// Throws tarnwell::Error("Unable to open file \"<path>\"") when the file
// exists but cannot be read.
WindowPlacement ReadWindowPlacement(const std::string& iniPath);

// Stores Height, Width, Top and Left, in that order, each store rewriting
// the whole file. Throws tarnwell::Error with the store's message.
void WriteWindowPlacement(const std::string& iniPath, std::int32_t Height, std::int32_t Width,
                          std::int32_t Top, std::int32_t Left);

} // namespace tarnwell
