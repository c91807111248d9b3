#pragma once

#include <QImage>

#include <cstddef>
#include <string>

namespace tarnwell {

// Decodes JPEG data at full size into a QImage::Format_RGB32 picture, pixel
// for pixel as libjpeg delivers it (accurate integer inverse DCT, smooth
// upsampling; grey files as equal red, green and blue; four-component files by
// the ink rule of cmykconversion.h). 0 bytes give a null (0 x 0) image;
// anything else that does not decode, that the size rule of decodelimits.h
// refuses, or whose scans go beyond the work budget of workbudget.h, throws
// Error("JPEG error"). A large single-scan picture is decoded in strips on every
// core, with the same pixels; every strip has ended when this returns or throws.
QImage decodeJpeg(const unsigned char* data, std::size_t size);

// Decodes the JPEG file fileName (used as given) like decodeJpeg. The file is
// read in small pieces while the decoder asks for them, and no further than the
// size it had when it was opened: whatever it has beyond that, or gains while it
// is read, counts as missing data. Throws Error("Unable to open file
// \"<fileName>\"") when it is missing, not a regular file (checked before it is
// opened) or unreadable, Error("JPEG error") when it does not decode.
QImage loadJpegFile(const std::string& fileName);

} // namespace tarnwell
