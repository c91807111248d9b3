#pragma once

#include <QImage>

#include <cstddef>
#include <string>

namespace tarnwell {

// Largest picture the decoder accepts, in decoded bytes (4 bytes a pixel).
// Bigger pictures are refused with "JPEG error" before anything is allocated.
inline constexpr std::size_t kMaxDecodedBytes = std::size_t{256} * 1024 * 1024;

// Decodes JPEG data at full size into a QImage::Format_RGB32 picture.
// 0 bytes give a null (0 x 0) image; anything else that does not decode
// throws Error("JPEG error").
QImage decodeJpeg(const unsigned char* data, std::size_t size);

// Decodes the JPEG file fileName (used as given) like decodeJpeg. The file is
// read in small pieces while the decoder asks for them, and no further than the
// size it had when it was opened: whatever it has beyond that, or gains while it
// is read, counts as missing data. Throws Error("Unable to open file
// \"<fileName>\"") when it is missing, not a regular file (checked before it is
// opened) or unreadable, Error("JPEG error") when it does not decode.
QImage loadJpegFile(const std::string& fileName);

} // namespace tarnwell
