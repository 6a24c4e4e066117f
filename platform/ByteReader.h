#pragma once
// The one bounds-checked big-endian reader (and writer) for every byte of a font or diff file.
// Every read answers false at the end of the data instead of reading past it; lengths are
// tested as `n > size - pos`, so no addition can wrap.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace platform {

// a + b, or false when it would not fit in 64 bits.
inline bool checkedAdd(uint64_t a, uint64_t b, uint64_t* out) {
  if (b > UINT64_MAX - a) return false;
  *out = a + b;
  return true;
}
// a * b, or false when it would not fit in 64 bits.
inline bool checkedMul(uint64_t a, uint64_t b, uint64_t* out) {
  if (a != 0 && b > UINT64_MAX / a) return false;
  *out = a * b;
  return true;
}
// True when [offset, offset + length) lies inside a buffer of `size` bytes.
inline bool rangeFits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : m_data(data) {}
  ByteReader(const uint8_t* data, size_t size) : m_data(data, size) {}

  size_t size() const { return m_data.size(); }
  size_t offset() const { return m_pos; }
  size_t remaining() const { return m_data.size() - m_pos; }

  bool seek(uint64_t pos) {
    if (pos > m_data.size()) return false;
    m_pos = static_cast<size_t>(pos);
    return true;
  }
  bool skip(uint64_t n) {
    if (n > remaining()) return false;
    m_pos += static_cast<size_t>(n);
    return true;
  }
  bool readU8(uint8_t* v) {
    if (1 > remaining()) return false;
    *v = m_data[m_pos++];
    return true;
  }
  bool readU16(uint16_t* v) {
    if (2 > remaining()) return false;
    *v = static_cast<uint16_t>((m_data[m_pos] << 8) | m_data[m_pos + 1]);
    m_pos += 2;
    return true;
  }
  bool readU32(uint32_t* v) {
    if (4 > remaining()) return false;
    *v = (uint32_t{m_data[m_pos]} << 24) | (uint32_t{m_data[m_pos + 1]} << 16) |
         (uint32_t{m_data[m_pos + 2]} << 8) | uint32_t{m_data[m_pos + 3]};
    m_pos += 4;
    return true;
  }
  bool readU64(uint64_t* v) {
    uint32_t hi = 0, lo = 0;
    if (8 > remaining()) return false;
    readU32(&hi);
    readU32(&lo);
    *v = (uint64_t{hi} << 32) | lo;
    return true;
  }
  // n bytes as a view into the data.
  bool readBytes(uint64_t n, std::span<const uint8_t>* out) {
    if (n > remaining()) return false;
    *out = m_data.subspan(m_pos, static_cast<size_t>(n));
    m_pos += static_cast<size_t>(n);
    return true;
  }
  bool readBytes(void* dst, uint64_t n) {
    if (n > remaining()) return false;
    if (n != 0) std::memcpy(dst, m_data.data() + m_pos, static_cast<size_t>(n));
    m_pos += static_cast<size_t>(n);
    return true;
  }
  // A view of [offset, offset + length), or false when it does not lie inside the data.
  bool sub(uint64_t offset, uint64_t length, std::span<const uint8_t>* out) const {
    if (!rangeFits(offset, length, m_data.size())) return false;
    *out = m_data.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
    return true;
  }

 private:
  std::span<const uint8_t> m_data;
  size_t m_pos = 0;
};

// Bounds-checked big-endian stores into a writable buffer.
class ByteWriter {
 public:
  explicit ByteWriter(std::span<uint8_t> data) : m_data(data) {}
  size_t size() const { return m_data.size(); }

  bool putU16(uint64_t offset, uint16_t v) {
    if (!rangeFits(offset, 2, m_data.size())) return false;
    m_data[offset] = static_cast<uint8_t>(v >> 8);
    m_data[offset + 1] = static_cast<uint8_t>(v);
    return true;
  }
  bool putU32(uint64_t offset, uint32_t v) {
    if (!rangeFits(offset, 4, m_data.size())) return false;
    for (int i = 0; i < 4; ++i) m_data[offset + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    return true;
  }
  bool putBytes(uint64_t offset, std::span<const uint8_t> bytes) {
    if (!rangeFits(offset, bytes.size(), m_data.size())) return false;
    if (!bytes.empty()) std::memcpy(m_data.data() + offset, bytes.data(), bytes.size());
    return true;
  }

 private:
  std::span<uint8_t> m_data;
};

}  // namespace platform
