// Small guards that release engine resources on every return path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "engine/envelope.h"

namespace korvalin {

// Attached owns an engine object that was created and attached with Init; on destruction it runs
// the object's Finish and deletes it.
template <class T>
class Attached {
 public:
  Attached() = default;
  explicit Attached(T* object) : object_(object) {}
  ~Attached() { reset(); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

  void reset(T* object = nullptr) {
    if (object_ != nullptr) {
      (void)object_->Finish();
      delete object_;
    }
    object_ = object;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// CreateAttached makes a T without throwing and attaches it to |envelope| with Init.
// Status: 0; -7 when it cannot be made; -1 when Init fails (nothing is then handed out).
template <class T>
[[nodiscard]] Status CreateAttached(MessageEnvelope* envelope, Attached<T>* out) {
  T* object = new (std::nothrow) T();
  if (object == nullptr) return kStatusNoMemory;
  if (object->Init(envelope) != kStatusOk) {
    (void)object->Finish();
    delete object;
    return kStatusFailure;
  }
  out->reset(object);
  return kStatusOk;
}

// EnvelopeBuffer owns a buffer made by an envelope's Alloc and frees it through the same envelope.
class EnvelopeBuffer {
 public:
  explicit EnvelopeBuffer(EnvelopeBase* envelope) : envelope_(envelope) {}
  ~EnvelopeBuffer() { reset(); }
  EnvelopeBuffer(const EnvelopeBuffer&) = delete;
  EnvelopeBuffer& operator=(const EnvelopeBuffer&) = delete;

  void reset() {
    if (data_ != nullptr) envelope_->Free(&data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  // release hands the buffer to the caller, who frees it with the envelope's Free.
  uint8_t* release() {
    uint8_t* d = data_;
    data_ = nullptr;
    size_ = 0;
    return d;
  }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // out_data / out_size let an engine operation fill the guard through its out parameters.
  uint8_t** out_data() { reset(); return &data_; }
  size_t* out_size() { return &size_; }

 private:
  EnvelopeBase* envelope_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace korvalin
