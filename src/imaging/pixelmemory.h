#pragma once

#include <QImage>

namespace tarnwell {

// A width x height QImage::Format_RGB32 picture whose pixels are to be written once, row after
// row, by the decoder. A large picture takes fresh pages straight from the kernel with
// transparent huge pages asked for where the system grants them, so that the first write costs
// one page fault every 2 MiB instead of one every 4 KiB (on a virtual machine those faults cost
// several times the decoding itself); elsewhere the pages are ordinary ones. Small pictures use
// QImage's own memory. The pixels start out unset; a null image when there is no memory.
QImage newRgb32Image(int width, int height);

} // namespace tarnwell
