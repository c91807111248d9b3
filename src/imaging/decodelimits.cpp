#include "decodelimits.h"

#include "pixelmemory.h"

namespace tarnwell {

namespace {

// libjpeg's row buffers, upsampling and colour conversion, per pixel of width, with room to
// spare (a few MiB at the largest width), and a floor for its tables.
constexpr std::uint64_t kWorkingBytesPerColumn = 1024;
constexpr std::uint64_t kWorkingFloor = std::uint64_t{16} * 1024 * 1024;

// A 24-megapixel photograph, as an ordinary camera writes it.
constexpr std::uint64_t kUncheckedWidth = 6000;
constexpr std::uint64_t kUncheckedHeight = 4000;

std::uint64_t roundUp(std::uint64_t value, std::uint64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

} // namespace

PictureClaim claimOf(const jpeg_decompress_struct& cinfo, std::uint64_t dataBytes) {
    PictureClaim claim;
    claim.width = cinfo.output_width;
    claim.height = cinfo.output_height;
    claim.dataBytes = dataBytes;
    const bool multiScan = jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo)) != 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        claim.blocks += std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
        if (multiScan) {
            // As libjpeg sizes it: whole MCUs of the component.
            claim.coefficientBytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                                      roundUp(component.height_in_blocks, component.v_samp_factor) *
                                      sizeof(JBLOCK);
        }
    }
    return claim;
}

std::uint64_t decoderMemory(const PictureClaim& claim) {
    return claim.coefficientBytes + kWorkingFloor + kWorkingBytesPerColumn * claim.width;
}

std::uint64_t memoryNeeded(const PictureClaim& claim) {
    return claim.width * claim.height * kPixelBytes + decoderMemory(claim);
}

std::uint64_t pictureMemory(const PictureClaim& claim) {
    return claim.width * claim.height * kPixelBytes + claim.coefficientBytes;
}

constexpr std::uint64_t kUncheckedMemory = kUncheckedWidth * kUncheckedHeight * kPixelBytes;

bool dataIsChecked(const PictureClaim& claim) {
    return pictureMemory(claim) > kUncheckedMemory;
}

std::uint64_t dataNeeded(const PictureClaim& claim) {
    return (claim.blocks + 7) / 8;
}

bool dataCanDescribe(const PictureClaim& claim) {
    return claim.dataBytes >= dataNeeded(claim);
}

bool acceptPicture(const PictureClaim& claim, std::uint64_t machineBytes) {
    const std::uint64_t need = memoryNeeded(claim);
    return need <= machineBytes && (!dataIsChecked(claim) || dataCanDescribe(claim));
}

} // namespace tarnwell
