// korvalin armour: the "#BINASCII1#" text armour of arbitrary bytes, and back.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

#include "cli/commands.h"
#include "cli/io/output.h"
#include "engine/armour.h"
#include "engine/owned.h"
#include "platform/file_system.h"

namespace korvalin::cli {

namespace {

// TextBehind hands the text for a file to a thread that writes it, so that the system's work of
// taking the text into the file's pages overlaps the reading and the encoding of the next bytes.
// The text waits in a few slabs that are wiped when freed (it is the input, in other symbols).
// Without |behind|, where no thread can start, and on Windows, each piece is written as it
// comes: for a device or standard output, whose writes cost little, the copy would not pay.
class TextBehind {
 public:
  TextBehind(StreamedOutput* out, bool behind) : out_(out) {
#if !defined(_WIN32)
    if (!behind) return;
    for (platform::SecretBytes& slab : slabs_) slab.resize(kSlab);
    try {
      writer_ = std::thread([this] { Write(); });
    } catch (const std::system_error&) {
    }
#else
    (void)behind;
#endif
  }
  ~TextBehind() { (void)Finish(); }
  TextBehind(const TextBehind&) = delete;
  TextBehind& operator=(const TextBehind&) = delete;

  // Put takes the next piece of text; false once a write failed.
  bool Put(const uint8_t* text, size_t n) {
#if !defined(_WIN32)
    if (writer_.joinable()) {
      while (n > 0) {
        const size_t k = n < kSlab - used_ ? n : kSlab - used_;
        std::memcpy(slabs_[current_].data() + used_, text, k);
        used_ += k;
        text += k;
        n -= k;
        if (used_ == kSlab && !Hand()) return false;
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      return ok_;
    }
#endif
    return ok_ = ok_ && out_->Write(text, n);
  }

  // Finish writes what waits and ends the thread; false when a write failed.
  bool Finish() {
#if !defined(_WIN32)
    if (writer_.joinable()) {
      if (used_ > 0) (void)Hand();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
      }
      wake_.notify_all();
      writer_.join();
    }
#endif
    return ok_;
  }

 private:
  StreamedOutput* out_;
  bool ok_ = true;
#if !defined(_WIN32)
  static constexpr size_t kSlab = size_t{1} << 18;
  static constexpr size_t kSlabs = 4;

  // Hand gives the current slab to the writer and takes the next once the writer is done with it.
  bool Hand() {
    std::unique_lock<std::mutex> lock(mutex_);
    sizes_[current_] = used_;
    ++filled_;
    wake_.notify_all();
    current_ = (current_ + 1) % kSlabs;
    used_ = 0;
    room_.wait(lock, [this] { return filled_ - written_ < kSlabs || !ok_; });
    return ok_;
  }

  // Write writes the slabs in the order handed until the last is written and the end is asked.
  void Write() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return done_ || written_ < filled_; });
      if (written_ == filled_) return;
      const size_t slab = written_ % kSlabs;
      const size_t n = sizes_[slab];
      lock.unlock();
      const bool wrote = out_->Write(slabs_[slab].data(), n);
      lock.lock();
      ok_ = ok_ && wrote;
      ++written_;
      room_.notify_all();
    }
  }

  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable wake_;  // to the writer: a slab, or the end
  std::condition_variable room_;  // to the caller: a slab written
  platform::SecretBytes slabs_[kSlabs];
  size_t sizes_[kSlabs] = {};
  size_t current_ = 0;  // the slab being filled
  size_t used_ = 0;     // its bytes
  size_t filled_ = 0;   // slabs handed to the writer
  size_t written_ = 0;  // of them, written
  bool done_ = false;
#endif
};

// EncodeFile armours a file as it is read, in chunks: memory stays the same for any size. The
// block declares the size the file had when opened; a file that changes meanwhile is refused.
int EncodeFile(const std::string& input, const std::string& output, bool force) {
  std::string error;
  if (!InputFileExists(input, &error)) return Refuse("armour", error, kStatusMissingFile);
  uint64_t size = 0;
  if (!platform::FileSizeOf(input, &size)) return Fail("armour", "cannot read " + input, kStatusMissingFile);
  StreamedOutput out;
  if (!out.Open(output, &error)) return Refuse("armour", error, kStatusCannotCreate);
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  ArmourEncoder encoder;
  TextBehind behind(&out, output != "-" && platform::KindOf(output) != platform::PathKind::kOther);
  const Status status = encoder.Begin(&envelope, static_cast<size_t>(size), [&](const uint8_t* text, size_t n) {
    return behind.Put(text, n);
  });
  if (status != kStatusOk) return Fail("armour", "cannot encode " + input, status);
  bool encoded = true;
  const bool read = ReadChunks(input, [&](const unsigned char* data, size_t n) {
                      encoded = encoded && encoder.Add(data, n);
                    });
  encoded = encoded && encoder.Finish();
  encoded = behind.Finish() && encoded;
  if (!read) return Fail("armour", "cannot read " + input, kStatusMissingFile);
  if (!encoded) return Fail("armour", input + " changed while it was read, or " + OutputName(output) +
                                          " could not take it; nothing was written",
                            kStatusFailure);
  if (!out.Commit(force, &error)) return Refuse("armour", error, kStatusCannotCreate);
  return kExitOk;
}

// DecodeStream decodes the first armour block of the input as it is read, in chunks: memory stays
// the same for any size. The data goes to the output as it is made (standard output too is held
// back in a temporary file) and is only in place once the check value has matched.
int DecodeStream(const std::string& input, const std::string& output, bool force) {
  std::string error;
  if (input != "-" && !InputFileExists(input, &error)) return Refuse("armour", error, kStatusMissingFile);
  StreamedOutput out;
  if (!out.Open(output, &error, true)) return Refuse("armour", error, kStatusCannotCreate);
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  ArmourDecoder decoder;
  decoder.Begin(&envelope, [&out](const uint8_t* data, size_t n) { return out.Write(data, n); });
  bool taken = true;
  const bool read = ReadChunks(input, [&](const unsigned char* text, size_t n) {
    if (taken && !decoder.Ended()) taken = decoder.Add(text, n);
  });
  if (!read) return Fail("armour", "cannot read " + InputName(input), kStatusMissingFile);
  const Status status = decoder.Finish(nullptr);
  if (!taken || status == kStatusFailure) {
    (void)out.Commit(force, &error);
    return Refuse("armour", error.empty() ? "cannot write " + OutputName(output) : error, kStatusCannotCreate);
  }
  if (status != kStatusOk) return Fail("armour", "cannot decode " + InputName(input), status);
  if (!out.Commit(force, &error)) return Refuse("armour", error, kStatusCannotCreate);
  return kExitOk;
}

}  // namespace

void AddArmour(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("armour", "armour bytes as text, or decode an armour block");
  auto input = std::make_shared<std::string>("-");
  auto output = std::make_shared<std::string>("-");
  auto decode = std::make_shared<bool>(false);
  auto force = std::make_shared<bool>(false);
  sub->add_flag("-d,--decode", *decode, "decode the first armour block of the input");
  sub->add_option("input", *input, "input file, - for standard input (default)");
  sub->add_option("-o,--output", *output, "output file, - for standard output (default)");
  sub->add_flag("-f,--force", *force, "replace an existing output file");
  sub->callback([=] {
    *action = [=]() -> int {
      std::string error;
      if (!OutputIsFree(*output, *force, &error)) return Refuse("armour", error, kStatusCannotCreate);
      if (*decode) return DecodeStream(*input, *output, *force);
      if (*input != "-") return EncodeFile(*input, *output, *force);
      MappedInput in;
      if (!in.Open(*input)) {
        platform::SecretBytes unused;
        Status refused = kStatusMissingFile;
        return ReadInput(*input, &unused, &error, &refused)
                   ? Fail("armour", "cannot read " + InputName(*input), kStatusMissingFile)
                   : Refuse("armour", error, refused);
      }
      MessageEnvelope envelope;
      (void)envelope.Init(0);
      ArmorCodec codec;
      (void)codec.Init(&envelope);
      EnvelopeBuffer out(&envelope);
      const Status status = codec.Encode(in.data(), in.size(), out.out_data(), out.out_size());
      if (status != kStatusOk) return Fail("armour", "cannot encode " + InputName(*input), status);
      if (!WriteOutput(*output, out.data(), out.size(), *force, &error)) {
        return Refuse("armour", error, kStatusCannotCreate);
      }
      return kExitOk;
    };
  });
}

}  // namespace korvalin::cli
