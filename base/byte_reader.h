// ByteReader: the one bounded read cursor that every binary parser of the system goes through.
// Every read says how many bytes it takes and checks them against what is left first; a read
// that does not fit fails and leaves the cursor where it was, so a parser can never run past
// the bytes it was given. Numbers are big-endian, as every stored number of the system is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/byte_order.h"

namespace korvalin {

class ByteReader {
 public:
  ByteReader() = default;
  // The reader does not own the |size| bytes at |data|; they must outlive it.
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  const uint8_t* data() const { return data_; }  // the next unread byte
  size_t remaining() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Skip passes over |n| bytes.
  [[nodiscard]] bool Skip(size_t n) {
    if (n > size_) return false;
    Advance(n);
    return true;
  }

  // ReadBytes hands out a view of the next |n| bytes in |*out| (valid as long as the data).
  [[nodiscard]] bool ReadBytes(size_t n, const uint8_t** out) {
    if (n > size_) return false;
    *out = data_;
    Advance(n);
    return true;
  }

  // CopyBytes copies the next |n| bytes to |out|.
  [[nodiscard]] bool CopyBytes(void* out, size_t n) {
    if (n > size_) return false;
    if (n != 0) std::memcpy(out, data_, n);
    Advance(n);
    return true;
  }

  // ReadChild hands out in |*child| a reader bounded to the next |n| bytes, one record.
  [[nodiscard]] bool ReadChild(size_t n, ByteReader* child) {
    if (n > size_) return false;
    *child = ByteReader(data_, n);
    Advance(n);
    return true;
  }

  [[nodiscard]] bool ReadU8(uint8_t* value) {
    if (size_ < 1) return false;
    *value = data_[0];
    Advance(1);
    return true;
  }

  [[nodiscard]] bool ReadBigEndian16(uint16_t* value) {
    if (size_ < 2) return false;
    *value = LoadBigEndian16(data_);
    Advance(2);
    return true;
  }

  [[nodiscard]] bool ReadBigEndian32(uint32_t* value) {
    if (size_ < 4) return false;
    *value = LoadBigEndian32(data_);
    Advance(4);
    return true;
  }

  [[nodiscard]] bool ReadBigEndianSigned32(int32_t* value) {
    if (size_ < 4) return false;
    *value = LoadBigEndianSigned32(data_);
    Advance(4);
    return true;
  }

 private:
  void Advance(size_t n) {
    data_ += n;
    size_ -= n;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace korvalin
