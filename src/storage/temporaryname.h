// The names of the temporary files that stores leave beside the file while they write:
// ".<name>.<tag in hexadecimal>.tmp". The tag is the system's to choose (a number that marks
// the file as ours, or a random one); a name of this shape is ours and nobody else's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::storage {

std::string temporaryName(std::string_view base, std::uint64_t tag);

// The tag of a temporary name of ours for base; nothing for any other name.
std::optional<std::uint64_t> temporaryTag(std::string_view name, std::string_view base);

// Makes a file under a fresh temporary name: create is called with random names until it
// makes one (true), or fails for another reason than a taken name (false).
enum class Created { yes, nameTaken, failed };
template <class Create> bool createUnderFreshName(std::string_view base, Create create);

std::uint64_t randomTag();

template <class Create> bool createUnderFreshName(std::string_view base, Create create) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        switch (create(temporaryName(base, randomTag()))) {
        case Created::yes:
            return true;
        case Created::nameTaken:
            continue;
        case Created::failed:
            return false;
        }
    }
    return false;
}

} // namespace tarnwell::storage
