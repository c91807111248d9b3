#pragma once

#include "jpegdecompressor.h"
#include "jpegsource.h"
#include "stripplan.h"

#include <QImage>

namespace tarnwell {

// Decodes the strips of plan into picture, each by a decoder of its own: the first by main, whose
// header has been read, on this thread; the others on threads of their own, or here after the
// first where no thread can be had. What they need of main is copied before any of them starts,
// and each writes only its own rows. A strip that fails stops the others at their next row;
// every strip has ended when this returns.
Outcome decodeInStrips(Decoder* main, const JpegInput& input, const StripPlan& plan,
                       QImage& picture);

} // namespace tarnwell
