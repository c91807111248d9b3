#pragma once

#include <QImage>

#include <cstddef>
#include <string>
#include <vector>

namespace tarnwell {

// How a load may split a sequential picture into horizontal strips decoded side by side, each by
// a decoder of its own on a thread of its own, with the same pixels as one decoder gives
// (jpegstrips.h). A load decides its strips after every rule on the file has been applied. The
// program's load takes the machine's own; tests and benchmarks choose theirs.
struct StripSettings {
    // Decoders that may run at once; 0 for the machine's (QThread::idealThreadCount()).
    unsigned cores = 0;
    // The rows where strips begin after the first, rising, in place of those the load would
    // choose, and however small the picture. For tests: strip edges at rows of their choice.
    std::vector<unsigned> edges;
};

// decodeJpeg and loadJpegFile (jpegdecoder.h) with strips chosen by settings.
QImage decodeJpeg(const unsigned char* data, std::size_t size, const StripSettings& settings);
QImage loadJpegFile(const std::string& fileName, const StripSettings& settings);

} // namespace tarnwell
