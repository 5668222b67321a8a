// ByteWriter: the bounded write cursor beside ByteReader, through which the stored formats are
// written. A writer without bytes measures: it counts what the same writes would take, so a
// caller measures, allocates exactly that, and writes again into the buffer. A writer with bytes
// never stores past them: a write that does not fit stores nothing and fails, and every later
// write fails too, so one check of ok() at the end covers the whole record. Numbers are
// big-endian, as every stored number of the system is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/byte_order.h"

namespace korvalin {

class ByteWriter {
 public:
  // Measuring: no bytes are stored, written() counts them (it stops at SIZE_MAX rather than wrap).
  ByteWriter() = default;
  // Measuring what may take at most |limit| bytes: a write past it fails, as it would into a
  // buffer of that size, so a measure never passes the largest buffer a caller allows.
  static ByteWriter MeasuringUpTo(size_t limit) {
    ByteWriter w;
    w.size_ = limit;
    return w;
  }
  // Writing into the |size| bytes at |data|, which the writer does not own.
  ByteWriter(uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool measuring() const { return data_ == nullptr; }
  bool ok() const { return ok_; }
  size_t written() const { return written_; }

  bool WriteBytes(const void* bytes, size_t n) {
    if (!Room(n)) return false;
    if (data_ != nullptr && n != 0) std::memcpy(data_ + written_, bytes, n);
    written_ += n;
    return true;
  }

  // Fill writes |n| copies of |byte|.
  bool Fill(uint8_t byte, size_t n) {
    if (!Room(n)) return false;
    if (data_ != nullptr && n != 0) std::memset(data_ + written_, byte, n);
    written_ += n;
    return true;
  }

  bool WriteU8(uint8_t value) { return WriteBytes(&value, 1); }

  bool WriteBigEndian16(uint16_t value) {
    uint8_t b[2];
    StoreBigEndian16(b, value);
    return WriteBytes(b, sizeof b);
  }

  bool WriteBigEndian32(uint32_t value) {
    uint8_t b[4];
    StoreBigEndian32(b, value);
    return WriteBytes(b, sizeof b);
  }

  bool WriteBigEndianSigned32(int32_t value) { return WriteBigEndian32(static_cast<uint32_t>(value)); }

 private:
  bool Room(size_t n) {
    if (!ok_ || n > size_ - written_) ok_ = false;
    return ok_;
  }

  uint8_t* data_ = nullptr;
  size_t size_ = SIZE_MAX;  // a measure without a limit
  size_t written_ = 0;
  bool ok_ = true;
};

}  // namespace korvalin
