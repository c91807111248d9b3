// Arbitrary bytes as a settings file: parsing, the placement lookups and conversion must
// never crash, and a written document must read back to the very same text.
#include "inidocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto doc = tarnwell::IniDocument::parse(bytes);
    for (const char* key : {"Height", "Width", "Top", "Left"})
        (void)doc.readInteger("WindowProperties", key, 0);

    const auto written = doc.serialise();
    const auto reread = tarnwell::IniDocument::parse(written);
    // The BOM flag alone may differ: a document without lines writes no BOM.
    if (reread.serialise() != written || reread.sections != doc.sections)
        std::abort();
    return 0;
}
