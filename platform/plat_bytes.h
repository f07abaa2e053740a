// Little-endian numbers in byte buffers, the order every format here stores
// them in: the header, the entry stream, the container's trailer, the resource
// section, executables and icons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

namespace bytes_detail {

template <class T>
constexpr T Get(const uint8_t* P) {
    T V = 0;
    for (size_t I = sizeof(T); I-- > 0;) {
        V = static_cast<T>((V << 8) | P[I]);
    }
    return V;
}

template <class T>
constexpr void Put(uint8_t* P, T V) {
    for (size_t I = 0; I < sizeof(T); ++I) {
        P[I] = static_cast<uint8_t>(V >> (8 * I));
    }
}

template <class T>
void Append(std::vector<uint8_t>& Out, T V) {
    uint8_t B[sizeof(T)];
    Put(B, V);
    Out.insert(Out.end(), B, B + sizeof(T));
}

} // namespace bytes_detail

constexpr uint16_t GetLE16(const uint8_t* P) {
    return bytes_detail::Get<uint16_t>(P);
}
constexpr uint32_t GetLE32(const uint8_t* P) {
    return bytes_detail::Get<uint32_t>(P);
}
constexpr uint64_t GetLE64(const uint8_t* P) {
    return bytes_detail::Get<uint64_t>(P);
}

constexpr void PutLE16(uint8_t* P, uint16_t V) {
    bytes_detail::Put(P, V);
}
constexpr void PutLE32(uint8_t* P, uint32_t V) {
    bytes_detail::Put(P, V);
}
constexpr void PutLE64(uint8_t* P, uint64_t V) {
    bytes_detail::Put(P, V);
}

inline void AppendLE16(std::vector<uint8_t>& Out, uint16_t V) {
    bytes_detail::Append(Out, V);
}
inline void AppendLE32(std::vector<uint8_t>& Out, uint32_t V) {
    bytes_detail::Append(Out, V);
}
inline void AppendLE64(std::vector<uint8_t>& Out, uint64_t V) {
    bytes_detail::Append(Out, V);
}

} // namespace plat
