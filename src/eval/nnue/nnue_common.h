#pragma once

// Little-endian reading and writing of the network file's integers, and the
// aligned memory the parameters live in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <type_traits>

namespace Torvane::Eval::NNUE {

// ---------------------------------------------------------------------------
// Aligned memory

// Uninitialised memory, or null; released with aligned_free.
void* aligned_alloc_raw(std::size_t alignment, std::size_t size);
void aligned_free(void* p);

// At least page-aligned; large enough blocks are offered to the kernel for huge
// pages. Released with aligned_free.
void* large_page_alloc_raw(std::size_t size);

template <typename T>
struct AlignedDeleter {
  void operator()(T* p) const {
    if (p) {
      p->~T();
      aligned_free(p);
    }
  }
};

template <typename T>
struct LargePageDeleter {
  void operator()(T* p) const {
    if (p) {
      p->~T();
      aligned_free(p);
    }
  }
};

template <typename T>
using AlignedPtr = std::unique_ptr<T, AlignedDeleter<T>>;
template <typename T>
using LargePagePtr = std::unique_ptr<T, LargePageDeleter<T>>;

// Both return null when the memory cannot be had. The object is
// value-initialised, so every parameter starts at 0.
template <typename T>
AlignedPtr<T> make_aligned(std::size_t alignment) {
  void* mem = aligned_alloc_raw(alignment, sizeof(T));
  return AlignedPtr<T>(mem ? new (mem) T() : nullptr);
}

template <typename T>
LargePagePtr<T> make_large_page() {
  void* mem = large_page_alloc_raw(sizeof(T));
  return LargePagePtr<T>(mem ? new (mem) T() : nullptr);
}

// ---------------------------------------------------------------------------
// Little-endian integers

constexpr bool HostIsLittleEndian =
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
#else
    false;  // fall back to the byte-by-byte path, which is right everywhere
#endif

template <typename T>
T read_little_endian(std::istream& stream) {
  static_assert(std::is_integral_v<T>, "integers only");
  unsigned char bytes[sizeof(T)] = {};
  stream.read(reinterpret_cast<char*>(bytes), sizeof(T));
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v = U(v | (U(bytes[i]) << (8 * i)));
  return T(v);
}

template <typename T>
void write_little_endian(std::ostream& stream, T value) {
  static_assert(std::is_integral_v<T>, "integers only");
  using U = std::make_unsigned_t<T>;
  unsigned char bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes[i] = static_cast<unsigned char>(U(value) >> (8 * i));
  stream.write(reinterpret_cast<const char*>(bytes), sizeof(T));
}

// Arrays go through in one block on little-endian hosts: the transformer's
// 46 MB would otherwise cost a noticeable start-up delay.
template <typename T>
void read_little_endian(std::istream& stream, T* out, std::size_t count) {
  if constexpr (HostIsLittleEndian || sizeof(T) == 1)
    stream.read(reinterpret_cast<char*>(out), std::streamsize(sizeof(T) * count));
  else
    for (std::size_t i = 0; i < count; ++i)
      out[i] = read_little_endian<T>(stream);
}

template <typename T>
void write_little_endian(std::ostream& stream, const T* values, std::size_t count) {
  if constexpr (HostIsLittleEndian || sizeof(T) == 1)
    stream.write(reinterpret_cast<const char*>(values), std::streamsize(sizeof(T) * count));
  else
    for (std::size_t i = 0; i < count; ++i)
      write_little_endian<T>(stream, values[i]);
}

}  // namespace Torvane::Eval::NNUE
