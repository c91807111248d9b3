/*
 * Builds JPEG test inputs with libjpeg's compressor, edits their bytes, and decodes them with the
 * external djpeg and jpegtran programs for comparison. Pictures from syntheticRaster or the flat
 * and shaded builders go through encodeJpeg, which compresses into memory under EncodeOptions.
 * scanSpans finds each scan from its SOS marker to the marker that ends its coded data, and
 * codedScanBytes, padScan and repeatScan work from those spans. setFrameSize and setPrecision12
 * patch the frame header that frameHeader finds. referenceDecode runs djpeg through runTool into a
 * PNM file beside the input and parses it, and referenceDecodeOfCoefficients runs jpegtran first.
 */
#include "jpegfixtures.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <utility>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so that the tool runs with the test's own environment.
extern char** environ;

namespace fixtures {

// Output depends only on the arguments: the noise comes from a linear congruential generator
// seeded with 12345 and advanced once per sample. Component c takes gradient c % 3, so a fourth
// component repeats the horizontal one.
Raster syntheticRaster(int width, int height, int components) {
    Raster raster{width, height, components, {}};
    raster.samples.resize(static_cast<std::size_t>(width) * height * components);
    std::uint32_t noise = 12345;
    unsigned char* sample = raster.samples.data();
    for (int y = 0; y < height; ++y) {
        // Ranges over 0..254, for example 15 * 255 / 16 = 239 for the last row of 16.
        const int down = y * 255 / height;
        for (int x = 0; x < width; ++x) {
            // The middle third of the columns below the top quarter is inverted, which gives hard
            // edges at the box border.
            const bool insideBox = x > width / 3 && x < width * 2 / 3 && y > height / 4;
            const int gradients[3] = {x * 255 / width, down, (x + y) * 255 / (width + height)};
            for (int c = 0; c < components; ++c) {
                noise = noise * 1103515245u + 12345u;
                int value = gradients[c % 3];
                if (insideBox) {
                    value = 255 - value;
                }
                // (noise >> 16) % 17 lies in 0..16, so each sample moves by -8..+8 before it is
                // clamped to 0..255.
                value += static_cast<int>((noise >> 16) % 17) - 8;
                *sample++ = static_cast<unsigned char>(value < 0 ? 0 : (value > 255 ? 255 : value));
            }
        }
    }
    return raster;
}

Bytes encodeJpeg(const Raster& raster, const EncodeOptions& options) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errorManager{};
    cinfo.err = jpeg_std_error(&errorManager); // a fixture bug ends the test program
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With buffer null, libjpeg allocates the output with malloc and grows it as needed, which is
    // why it is released with std::free below.
    jpeg_mem_dest(&cinfo, &buffer, &size);

    cinfo.image_width = static_cast<JDIMENSION>(raster.width);
    cinfo.image_height = static_cast<JDIMENSION>(raster.height);
    cinfo.input_components = raster.components;
    cinfo.in_color_space = options.rasterSpace;
    // in_color_space must be set before jpeg_set_defaults, which chooses its defaults from it;
    // jpeg_set_colorspace then sets the file space and num_components.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, options.fileSpace);
    // TRUE keeps quantization values within 1..255, as baseline files require.
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    // Runs after jpeg_set_colorspace because num_components comes from the file space.
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = c == 0 ? options.lumaH : 1;
        cinfo.comp_info[c].v_samp_factor = c == 0 ? options.lumaV : 1;
    }
    // Both values are passed on; libjpeg uses restart_in_rows in place of restart_interval when it
    // is nonzero.
    cinfo.restart_in_rows = static_cast<int>(options.restartRows);
    cinfo.restart_interval = options.restartBlocks;
    cinfo.arith_code = options.arithmetic ? TRUE : FALSE;
    if (!options.scans.empty()) {
        // scan_info points into options.scans, so options must outlive jpeg_finish_compress. An
        // explicit script takes precedence over the progressive flag.
        cinfo.scan_info = options.scans.data();
        cinfo.num_scans = static_cast<int>(options.scans.size());
    } else if (options.progressive) {
        jpeg_simple_progression(&cinfo);
    }

    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(raster.width) * raster.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        // JSAMPROW is not const, but the compressor only reads the row.
        auto row = const_cast<JSAMPROW>(raster.samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Copied out before destroying the compressor, which would otherwise leave the malloc'd buffer
    // as the only copy.
    Bytes data(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return data;
}

Bytes flatArithmeticJpeg(int width, int height, int components, unsigned char level) {
    Raster raster{width, height, components, {}};
    raster.samples.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                              static_cast<std::size_t>(components),
                          level);
    EncodeOptions options;
    options.arithmetic = true;
    // Any other count keeps the defaults, RGB encoded as YCbCr with 2 x 2 luma, which expect three
    // components.
    if (components == 1) {
        options.rasterSpace = options.fileSpace = JCS_GRAYSCALE;
        options.lumaH = options.lumaV = 1;
    }
    return encodeJpeg(raster, options);
}

std::vector<jpeg_scan_info> manyScanScript(int components) {
    std::vector<jpeg_scan_info> scans;
    // Component indices are stored in the order given; the other fields stay zero.
    auto add = [&](std::initializer_list<int> which, int ss, int se, int ah, int al) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = static_cast<int>(which.size());
        int i = 0;
        for (const int c : which) {
            scan.component_index[i++] = c;
        }
        scan.Ss = ss;
        scan.Se = se;
        scan.Ah = ah;
        scan.Al = al;
        scans.push_back(scan);
    };
    // DC in three steps: Al = 2 first, then refinements with Ah = 2, Al = 1 and Ah = 1, Al = 0. A
    // non-gray picture interleaves components 0, 1 and 2.
    for (const auto [ah, al] : {std::pair{0, 2}, {2, 1}, {1, 0}}) {
        if (components == 1) {
            add({0}, 0, 0, ah, al);
        } else {
            add({0, 1, 2}, 0, 0, ah, al);
        }
    }
    for (int c = 0; c < components; ++c) {
        // Four bands of each component, each with four scans; for three components the script
        // holds 3 + 3 * 16 = 51 scans, for one 19.
        for (const auto [ss, se] : {std::pair{1, 2}, {3, 9}, {10, 30}, {31, 63}}) {
            add({c}, ss, se, 0, 3);
            // After the first scan with Al = 3, refinements follow with (Ah, Al) = (3, 2), (2, 1),
            // (1, 0).
            for (int al = 2; al >= 0; --al) {
                add({c}, ss, se, al + 1, al);
            }
        }
    }
    return scans;
}

std::vector<jpeg_scan_info> singleCoefficientScript(int components, std::size_t scans) {
    std::vector<jpeg_scan_info> script;
    jpeg_scan_info dc{};
    dc.comps_in_scan = components;
    for (int c = 0; c < components; ++c) {
        // Writes components entries of component_index, so components must not exceed
        // MAX_COMPS_IN_SCAN.
        dc.component_index[c] = c;
    }
    script.push_back(dc);
    // Each coefficient k takes 11 scans; for scans = 13 the script is the DC scan, the 11 scans of
    // k = 1 and the first scan of k = 2.
    for (int k = 1; k < DCTSIZE2 && script.size() < scans; ++k) {
        for (int al = 10; al >= 0 && script.size() < scans; --al) {
            jpeg_scan_info ac{};
            // component_index[0] stays zero from value-initialization, so every AC scan covers the
            // first component.
            ac.comps_in_scan = 1;
            ac.Ss = ac.Se = k;
            ac.Ah = al == 10 ? 0 : al + 1;
            ac.Al = al;
            script.push_back(ac);
        }
    }
    return script;
}

// Only the colour spaces and the 1 x 1 sampling of coding are replaced; its script, restart and
// arithmetic settings are kept. A count of 1 gives grayscale, 4 gives CMYK and any other count RGB
// encoded as YCbCr.
Bytes emptyScansJpeg(unsigned width, unsigned height, int components, const EncodeOptions& coding) {
    EncodeOptions options = coding;
    options.rasterSpace = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    options.fileSpace = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_YCbCr;
    options.lumaH = options.lumaV = 1;
    Bytes data = encodeJpeg(syntheticRaster(16, 16, components), options);
    setFrameSize(data, width, height);
    return data;
}

std::vector<Span> scanSpans(const Bytes& data) {
    std::vector<Span> spans;
    // The loop needs four bytes ahead, a marker and its length field, before it reads one.
    std::size_t i = 2; // after SOI
    while (i + 3 < data.size()) {
        if (data[i] != 0xFF) {
            ++i;
            continue;
        }
        const unsigned char code = data[i + 1];
        if (code == 0xFF) {
            ++i; // fill byte
            continue;
        }
        if (code == 0xD9) {
            break;
        }
        // The big-endian length counts its own two bytes but not the marker, so the next marker
        // lies at i + 2 + length.
        const std::size_t length = data[i + 2] << 8 | data[i + 3];
        if (code != 0xDA) {
            i += 2 + length;
            continue;
        }
        // Entropy-coded data runs to the next marker that is neither a stuffed zero nor a restart.
        std::size_t end = i + 2 + length;
        // A 0xFF followed by 0x00 is stuffed data, and 0xD0..0xD7 are restart markers inside the
        // scan. When no other marker follows, the span ends at the last byte of the file.
        while (end + 1 < data.size() && !(data[end] == 0xFF && data[end + 1] != 0 &&
                                          (data[end + 1] < 0xD0 || data[end + 1] > 0xD7))) {
            ++end;
        }
        spans.push_back({i, end});
        i = end;
    }
    return spans;
}

std::size_t codedScanBytes(const Bytes& data) {
    std::size_t bytes = 0;
    for (const Span& scan : scanSpans(data)) {
        // Skips the SOS marker and its header; for a header length of 12, counting starts at
        // scan.begin + 14.
        std::size_t i = scan.begin + 2 + (data[scan.begin + 2] << 8 | data[scan.begin + 3]);
        while (i < scan.end) {
            const bool marker = data[i] == 0xFF && i + 1 < scan.end;
            // For example FF 00 counts as one byte, FF D3 as none, and a 0xFF in the last position
            // of the span as one.
            bytes += marker && data[i + 1] != 0 ? 0 : 1; // a restart marker is no data
            i += marker ? 2 : 1;
        }
    }
    return bytes;
}

Bytes padScan(const Bytes& data, std::size_t index, std::size_t count, unsigned char filler) {
    Bytes result = data;
    // at() throws std::out_of_range when the file has no scan of that number. The filler goes in
    // before the marker that ends the scan.
    const auto end = static_cast<std::ptrdiff_t>(scanSpans(data).at(index).end);
    result.insert(result.begin() + end, count, filler);
    return result;
}

Bytes repeatScan(const Bytes& data, std::size_t index, int copies) {
    const Span scan = scanSpans(data).at(index);
    // The file up to the end of the scan, then each copy with its own SOS header, then the rest of
    // the file; copies of zero or less leaves the file as it was.
    Bytes result(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(scan.end));
    for (int i = 0; i < copies; ++i) {
        result.insert(result.end(), data.begin() + static_cast<std::ptrdiff_t>(scan.begin),
                      data.begin() + static_cast<std::ptrdiff_t>(scan.end));
    }
    result.insert(result.end(), data.begin() + static_cast<std::ptrdiff_t>(scan.end), data.end());
    return result;
}

Bytes progressiveGreyJpeg(int side) {
    // Soft shading, like a clear sky: almost every AC coefficient is zero, so each refinement
    // scan of the AC coefficients is a few hundred bytes of end-of-band runs over the picture.
    Raster raster{side, side, 1, std::vector<unsigned char>(static_cast<std::size_t>(side) * side)};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // A horizontal ramp from 96 to at most 159, since x * 64 / side stays below 64; with
            // side 64, x = 63 gives 159.
            raster.samples[static_cast<std::size_t>(y) * side + x] =
                static_cast<unsigned char>(96 + x * 64 / side);
        }
    }
    EncodeOptions options;
    options.rasterSpace = JCS_GRAYSCALE;
    options.fileSpace = JCS_GRAYSCALE;
    options.lumaH = options.lumaV = 1;
    options.progressive = true;
    return encodeJpeg(raster, options);
}

Bytes repeatedRefinementJpeg(int side, int copies) {
    const Bytes legitimate = progressiveGreyJpeg(side);
    // The last span is the final scan of the standard progression.
    return repeatScan(legitimate, scanSpans(legitimate).size() - 1, copies);
}

std::size_t findMarker(const Bytes& data, unsigned char code) {
    // Searches from the start of the file and returns the first pair found; npos is only a
    // not-found value.
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0xFF && data[i + 1] == code) {
            return i;
        }
    }
    return std::string::npos;
}

namespace {

std::size_t frameHeader(const Bytes& data) {
    // Codes are tried in this order, so a C0 later in the file wins over an earlier C2. A file
    // with none of them ends the test program through std::abort.
    for (const unsigned char code : {0xC0, 0xC1, 0xC2, 0xC9, 0xCA}) {
        const std::size_t at = findMarker(data, code);
        if (at != std::string::npos) {
            return at;
        }
    }
    std::abort();
}

} // namespace

void setFrameSize(Bytes& data, unsigned width, unsigned height) {
    // FF Cn, length (2), precision (1), height (2), width (2), components...
    const std::size_t at = frameHeader(data);
    // Values are stored big-endian in 16 bits, so width 300 becomes 0x01, 0x2C and anything above
    // 65535 loses its high bits.
    data[at + 5] = static_cast<unsigned char>(height >> 8);
    data[at + 6] = static_cast<unsigned char>(height);
    data[at + 7] = static_cast<unsigned char>(width >> 8);
    data[at + 8] = static_cast<unsigned char>(width);
}

void setPrecision12(Bytes& data) {
    const std::size_t at = frameHeader(data);
    // Only the header changes; the tables and coded data stay as the encoder wrote them. Codes
    // other than 0xC0 keep their value.
    if (data[at + 1] == 0xC0) {
        data[at + 1] = 0xC1; // 12-bit samples need the extended process
    }
    data[at + 4] = 12;
}

Bytes readFile(const std::string& path) {
    // Opened at the end so that tellg gives the size; a file that cannot be opened and an empty
    // file both give an empty result.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    Bytes data(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Trimmed to the bytes actually read, in case the read stops short.
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

void writeFile(const std::string& path, const Bytes& data) {
    // An existing file is replaced; write errors are not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

namespace {

// PNM header fields are separated by whitespace, with # comments.
bool readHeaderNumber(std::istream& in, int& value) {
    in >> std::ws;
    // Comments are recognised only where a token would start, after leading whitespace.
    while (in.peek() == '#') {
        std::string comment;
        std::getline(in, comment);
        in >> std::ws;
    }
    return static_cast<bool>(in >> value);
}

Pnm parsePnm(const Bytes& file, std::string& error) {
    // The header is a few dozen bytes; the samples are copied once, straight from the file.
    const std::size_t headerBytes = file.size() < 256 ? file.size() : 256;
    // Only the first 256 bytes are parsed as text; a longer header fails the reads below.
    std::istringstream in(std::string(file.begin(), file.begin() + static_cast<long>(headerBytes)));
    std::string magic;
    in >> magic;
    Pnm pnm;
    int maxValue = 0;
    // Only binary PPM and PGM with 8-bit samples (maximum 255) are accepted.
    if ((magic != "P6" && magic != "P5") || !readHeaderNumber(in, pnm.width) ||
        !readHeaderNumber(in, pnm.height) || !readHeaderNumber(in, maxValue) || maxValue != 255) {
        error = "unexpected PNM header";
        return {};
    }
    // Consumed with get rather than std::ws, because the first sample may itself have a whitespace
    // value.
    in.get(); // the single whitespace byte before the samples
    pnm.channels = magic == "P6" ? 3 : 1;
    // The header text is a copy from the start of the file, so this offset is also the offset into
    // file.
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    const std::size_t size = static_cast<std::size_t>(pnm.width) * pnm.height * pnm.channels;
    // The stream is checked before the subtraction, so a failed tellg never reaches it.
    if (!in || file.size() - start < size) {
        error = "short PNM data";
        return {};
    }
    pnm.samples.assign(file.begin() + static_cast<long>(start),
                       file.begin() + static_cast<long>(start + size));
    return pnm;
}

} // namespace

namespace {

// Runs a program of libjpeg-turbo's tools and waits for it. Its exit status of 2 (warnings only,
// for example about data cut short) counts as success.
bool runTool(const std::string& program, std::vector<std::string> args, std::string& error) {
    // An empty path, one ending in NOTFOUND, or one that is not executable counts as a missing
    // tool.
    if (program.empty() || program.ends_with("NOTFOUND") || ::access(program.c_str(), X_OK) != 0) {
        error =
            "djpeg or jpegtran not found; install libjpeg-turbo-progs (scripts/install-deps.sh)";
        return false;
    }
    // argv[0] is the path itself. args is a copy, and argv points into its strings, so it must
    // stay alive until posix_spawn returns.
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        error = "cannot start " + program;
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal also counts as failure; args.back() is the input file in both callers.
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) {
        error = program + " failed on " + args.back();
        return false;
    }
    return true;
}

} // namespace

Pnm referenceDecode(const std::string& jpegPath, const std::vector<std::string>& switches,
                    std::string& error) {
    // The PNM is written beside the input and left on disk; switches come before -outfile.
    const std::string outPath = jpegPath + ".pnm";
    std::vector<std::string> args(switches);
    args.insert(args.end(), {"-outfile", outPath, jpegPath});
    if (!runTool(TARNWELL_DJPEG, args, error)) {
        return {};
    }
    return parsePnm(readFile(outPath), error);
}

Pnm referenceDecodeOfCoefficients(const std::string& jpegPath,
                                  const std::vector<std::string>& switches, std::string& error) {
    const std::string complete = jpegPath + ".complete.jpg";
    // jpegtran gets no switches; the caller's switches go only to djpeg on the rewritten file.
    if (!runTool(TARNWELL_JPEGTRAN, {"-outfile", complete, jpegPath}, error)) {
        return {};
    }
    return referenceDecode(complete, switches, error);
}

} // namespace fixtures
