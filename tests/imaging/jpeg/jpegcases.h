#pragma once

// What the JPEG tests share: decoding fixtures from memory, the usual small pictures, scan
// scripts, and a load's outcome as text.

#include "jpegdecoder.h"
#include "jpegfixtures.h"
#include "tarnwellerror.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace jpegcases {

using fixtures::Bytes;
using fixtures::EncodeOptions;

inline QImage decode(const Bytes& data) {
    return tarnwell::decodeJpeg(data.data(), data.size());
}

inline std::string decodeError(const Bytes& data) {
    try {
        decode(data);
    } catch (const tarnwell::Error& e) {
        return e.what();
    }
    return "(no error)";
}

// A picture whose size is not a multiple of any MCU, so edge blocks are partial.
inline Bytes colourJpeg(EncodeOptions options = {}) {
    return fixtures::encodeJpeg(fixtures::syntheticRaster(67, 45, 3), options);
}

inline Bytes greyJpeg(bool progressive) {
    EncodeOptions options;
    options.rasterSpace = JCS_GRAYSCALE;
    options.fileSpace = JCS_GRAYSCALE;
    options.lumaH = options.lumaV = 1;
    options.progressive = progressive;
    return fixtures::encodeJpeg(fixtures::syntheticRaster(67, 45, 1), options);
}

// Where the coded data of the first scan begins: right after its scan header.
inline std::size_t firstScanData(const Bytes& data) {
    const std::size_t sos = fixtures::findMarker(data, 0xDA);
    return sos + 2 + (std::size_t{data[sos + 2]} << 8 | data[sos + 3]);
}

// The file cut short `into` bytes into its first scan's coded data.
inline Bytes cutIntoScan(Bytes data, std::size_t into) {
    data.resize(firstScanData(data) + into);
    return data;
}

// A 16 x 16 picture whose frame claims width x height: a few hundred bytes, the rest of the
// picture left to libjpeg's recovery.
inline Bytes nearEmptyClaim(unsigned width, unsigned height, EncodeOptions options = {}) {
    Bytes data = fixtures::encodeJpeg(fixtures::syntheticRaster(16, 16, 3), options);
    fixtures::setFrameSize(data, width, height);
    return data;
}

inline Bytes cutInsideScan(Bytes data) {
    const std::size_t scan = fixtures::findMarker(data, 0xDA);
    data.resize(scan + (data.size() - scan) / 2);
    return data;
}

inline jpeg_scan_info scan(std::initializer_list<int> components, int ss, int se, int ah, int al) {
    jpeg_scan_info info{};
    for (const int c : components) {
        info.component_index[info.comps_in_scan++] = c;
    }
    info.Ss = ss;
    info.Se = se;
    info.Ah = ah;
    info.Al = al;
    return info;
}

// One scan for each colour component, in sequence (a multi-scan file that is not progressive).
inline EncodeOptions scanPerComponent() {
    EncodeOptions options;
    options.scans = {scan({0}, 0, 63, 0, 0), scan({1}, 0, 63, 0, 0), scan({2}, 0, 63, 0, 0)};
    return options;
}

inline const std::vector<std::string> kColour{"-dct", "int", "-ppm"};

// A grey picture of width x height in the given coding.
inline Bytes greyPicture(int width, int height, EncodeOptions options) {
    options.rasterSpace = options.fileSpace = JCS_GRAYSCALE;
    options.lumaH = options.lumaV = 1;
    return fixtures::encodeJpeg(fixtures::syntheticRaster(width, height, 1), options);
}

// Real files with many scans or costly scans, as the work budget charges them, 2048 x 1536:
// jpegtran's default progression, grey, arithmetic-coded with a restart at every block: of that
// script in any layout and coding, the most work per block (338 of the 640 allowed).
inline Bytes costliestDefaultScript() {
    EncodeOptions options;
    options.progressive = true;
    options.arithmetic = true;
    options.restartBlocks = 1;
    return greyPicture(2048, 1536, options);
}

// Every coefficient of the brightness in a scan of its own, 4:2:0: 66 scans (390 a block).
inline Bytes everyCoefficientAlone() {
    EncodeOptions options;
    options.scans.push_back(scan({0, 1, 2}, 0, 0, 0, 0));
    for (int k = 1; k < DCTSIZE2; ++k) {
        options.scans.push_back(scan({0}, k, k, 0, 0));
    }
    options.scans.push_back(scan({1}, 1, 63, 0, 0));
    options.scans.push_back(scan({2}, 1, 63, 0, 0));
    return fixtures::encodeJpeg(fixtures::syntheticRaster(2048, 1536, 3), options);
}

// Every coefficient of a grey picture in a scan of its own: 64 scans, the most work per block of
// the real scripts we found (about 570).
inline Bytes everyGreyCoefficientAlone() {
    EncodeOptions options;
    for (int k = 0; k < DCTSIZE2; ++k) {
        options.scans.push_back(scan({0}, k, k, 0, 0));
    }
    return greyPicture(2048, 1536, options);
}

// Successive approximation to the last bit (Al 5 to 0 for the DC and for each component's 1-63),
// arithmetic-coded with a restart at every block: 24 scans (489 a block).
inline Bytes lastBitArithmeticRestarts() {
    EncodeOptions options;
    options.arithmetic = true;
    options.restartBlocks = 1;
    for (int al = 5; al >= 0; --al) {
        options.scans.push_back(scan({0, 1, 2}, 0, 0, al == 5 ? 0 : al + 1, al));
    }
    for (int c = 0; c < 3; ++c) {
        for (int al = 5; al >= 0; --al) {
            options.scans.push_back(scan({c}, 1, 63, al == 5 ? 0 : al + 1, al));
        }
    }
    return fixtures::encodeJpeg(fixtures::syntheticRaster(2048, 1536, 3), options);
}

// 51 scans, arithmetic-coded, a restart at every MCU row, 1536 x 1024 in 4:4:4.
inline Bytes manyArithmeticScans() {
    EncodeOptions options;
    options.lumaH = options.lumaV = 1;
    options.arithmetic = true;
    options.restartRows = 1;
    options.scans = fixtures::manyScanScript(3);
    return fixtures::encodeJpeg(fixtures::syntheticRaster(1536, 1024, 3), options);
}

// A small picture, 64 x 48, with 496 scans.
inline Bytes smallPictureManyScans() {
    EncodeOptions options;
    options.scans = fixtures::singleCoefficientScript(1, 496);
    return greyPicture(64, 48, options);
}

// What a load gives, as text: the error message, or the picture's size and a checksum of it.
inline std::string outcome(const std::function<QImage()>& load) {
    try {
        const QImage image = load();
        if (image.isNull()) {
            return "null picture";
        }
        std::uint64_t sum = 0;
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                sum = sum * 1099511628211u + row[x];
            }
        }
        return std::to_string(image.width()) + " x " + std::to_string(image.height()) + " " +
               std::to_string(image.format()) + " " + std::to_string(sum);
    } catch (const tarnwell::Error& e) {
        return e.what();
    }
}

} // namespace jpegcases
