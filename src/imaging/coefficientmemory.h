#pragma once

#include "pixelmemory.h"

#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <type_traits>

#include <jpeglib.h>

namespace tarnwell {

struct CoefficientArray;

// The whole-image coefficient buffer of a multi-scan file in fresh memory (see pixelmemory.h),
// as one block, instead of libjpeg's own, which takes it from the heap and then clears it.
// libjpeg reaches it through its memory manager's virtual-array functions, which this replaces:
// every array is held whole in memory, so an access is an index. The buffer is bounded by
// libjpeg's max_memory_to_use, as libjpeg's own buffers are. Why: bench/README.md, "Imaging".
//
// A plain aggregate, so that it may live beside the decompressor that a longjmp leaves.
struct CoefficientMemory {
    CoefficientArray* arrays;
    FreshMemory memory;
    void (*realizeOthers)(j_common_ptr);
};

static_assert(std::is_trivially_destructible_v<CoefficientMemory>);

// Installs the replacement on a decompressor made by jpeg_create_decompress; memory must outlive
// the decompressor's use of it. Takes cinfo->client_data.
void useCoefficientMemory(j_decompress_ptr cinfo, CoefficientMemory& memory);

// Returns the buffer; call after jpeg_destroy_decompress.
void releaseCoefficientMemory(CoefficientMemory& memory);

} // namespace tarnwell
