#pragma once

#include <QImage>

#include <cstddef>
#include <string>

namespace tarnwell {

// Largest picture the decoder accepts, in decoded bytes (4 bytes a pixel).
// Bigger pictures are refused with "JPEG error" before anything is allocated.
inline constexpr std::size_t kMaxDecodedBytes = std::size_t{256} * 1024 * 1024;

// Reads a whole regular file. Throws Error("Unable to open file \"<fileName>\"")
// with the name exactly as passed when it is missing, not a regular file or
// unreadable.
std::string readWholeFile(const std::string& fileName);

// Decodes JPEG data at full size into a QImage::Format_RGB32 picture.
// 0 bytes give a null (0 x 0) image; anything else that does not decode
// throws Error("JPEG error").
QImage decodeJpeg(const unsigned char* data, std::size_t size);

// readWholeFile followed by decodeJpeg.
QImage loadJpegFile(const std::string& fileName);

} // namespace tarnwell
