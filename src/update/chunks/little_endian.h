#pragma once
// Whole numbers in the little-endian byte order of the patcher's binary files.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk {

template <class T>
void putLittleEndian(std::string& out, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xff);
}

template <class T>
T takeLittleEndian(const char* p) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return static_cast<T>(v);
}

}  // namespace vesk
