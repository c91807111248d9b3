/*
 * Replaces libjpeg's virtual block-array functions so that a multi-scan file's coefficient arrays
 * share one fresh mapping. requestCoefficients only records each array's size in a list reached
 * through client_data; realizeCoefficients first runs libjpeg's own realize, then maps the summed
 * size once and carves it into rows; accessCoefficients just indexes. useCoefficientMemory must
 * run before any array is requested, and releaseCoefficientMemory unmaps the block afterwards.
 */
#include "coefficientmemory.h"

#include <cstdint>

#include <jerror.h>

namespace tarnwell {

// One requested array, allocated in libjpeg's image pool; next links the arrays newest first.
struct CoefficientArray {
    JBLOCKARRAY rows; // set when the arrays are realized
    JDIMENSION blocksPerRow;
    JDIMENSION rowCount;
    JDIMENSION maxAccess;
    CoefficientArray* next;
};

namespace {

CoefficientMemory& memoryOf(j_common_ptr cinfo) {
    return *static_cast<CoefficientMemory*>(cinfo->client_data);
}

jvirt_barray_ptr requestCoefficients(j_common_ptr cinfo, int pool, boolean /*preZero*/,
                                     JDIMENSION blocksPerRow, JDIMENSION rowCount,
                                     JDIMENSION maxAccess) {
    // Fresh memory reads as zero, as libjpeg's pre-zeroed arrays do.
    if (pool != JPOOL_IMAGE) {
        // Any pool other than the image pool ends the decode through libjpeg's error exit.
        ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool);
    }
    auto* array = static_cast<CoefficientArray*>(
        (*cinfo->mem->alloc_small)(cinfo, JPOOL_IMAGE, sizeof(CoefficientArray)));
    CoefficientMemory& coefficients = memoryOf(cinfo);
    *array = CoefficientArray{nullptr, blocksPerRow, rowCount, maxAccess, coefficients.arrays};
    coefficients.arrays = array;
    return reinterpret_cast<jvirt_barray_ptr>(array);
}

void realizeCoefficients(j_common_ptr cinfo) {
    CoefficientMemory& coefficients = memoryOf(cinfo);
    (*coefficients.realizeOthers)(cinfo);
    // The mapping is made once; with no arrays requested, or on a repeat call, only libjpeg's own
    // arrays are realized.
    if (coefficients.arrays == nullptr || coefficients.memory.data != nullptr) {
        return;
    }
    std::uint64_t bytes = 0;
    for (const CoefficientArray* a = coefficients.arrays; a != nullptr; a = a->next) {
        // The sum is 64-bit: 8000 blocks by 6000 rows of 128-byte JBLOCKs is 6144000000 bytes.
        bytes += std::uint64_t{a->blocksPerRow} * a->rowCount * sizeof(JBLOCK);
    }
    if (bytes > static_cast<std::uint64_t>(cinfo->mem->max_memory_to_use)) {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    coefficients.memory = mapFreshMemory(static_cast<std::size_t>(bytes));
    if (coefficients.memory.data == nullptr) {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    auto* next = reinterpret_cast<JBLOCKROW>(coefficients.memory.data);
    for (CoefficientArray* a = coefficients.arrays; a != nullptr; a = a->next) {
        // Only the row-pointer table comes from libjpeg's pool; each array's rows continue in the
        // mapping where the previous array's ended.
        a->rows = static_cast<JBLOCKARRAY>((*cinfo->mem->alloc_large)(
            cinfo, JPOOL_IMAGE, std::size_t{a->rowCount} * sizeof(JBLOCKROW)));
        for (JDIMENSION row = 0; row < a->rowCount; ++row, next += a->blocksPerRow) {
            a->rows[row] = next;
        }
    }
}

JBLOCKARRAY accessCoefficients(j_common_ptr cinfo, jvirt_barray_ptr handle, JDIMENSION firstRow,
                               JDIMENSION rowCount, boolean /*writable*/) {
    const auto* array = reinterpret_cast<const CoefficientArray*>(handle);
    // Fails before realization, past the last row, or for more rows than maxAccess; writable is
    // ignored because every row stays in memory.
    if (array->rows == nullptr || firstRow + rowCount > array->rowCount ||
        rowCount > array->maxAccess) {
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    }
    return array->rows + firstRow;
}

} // namespace

void useCoefficientMemory(j_decompress_ptr cinfo, CoefficientMemory& memory) {
    cinfo->client_data = &memory;
    jpeg_memory_mgr* mem = cinfo->mem;
    memory.realizeOthers = mem->realize_virt_arrays;
    mem->request_virt_barray = requestCoefficients;
    mem->realize_virt_arrays = realizeCoefficients;
    mem->access_virt_barray = accessCoefficients;
}

void releaseCoefficientMemory(CoefficientMemory& memory) {
    unmapFreshMemory(memory.memory);
    memory.memory = {};
}

} // namespace tarnwell
