// A decrypted package written out: Load, then WritePackageFiles into a sink in memory, so that
// nothing touches the disk. Every file lands directly in the folder under a name that Windows
// and POSIX both hold, no two files of one call share a name (in any case), on success each
// entry is handed over once, in order, with its own bytes, and the status is one of the
// contract's. The entries may decompress to a small total only, so that the refusal of a
// package beyond the limit is reached by small inputs.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "attachments/attachments.h"
#include "attachments/package.h"
#include "base/file_names.h"
#include "base/utf8.h"
#include "engine/envelope.h"
#include "fuzz/fuzz_support.h"
#include "platform/charset_convert.h"

using namespace korvalin;

namespace {

constexpr char kFolder[] = "out/";
constexpr size_t kFuzzUnpackedLimit = size_t{1} << 20;

struct MemorySink : EntrySink {
  Status Put(const char* path, const uint8_t* data, size_t size) override {
    if (size != 0 && data == nullptr) fuzzing::Die("data missing");
    files.push_back({path, std::string(reinterpret_cast<const char*>(data), data ? size : 0)});
    return kStatusOk;
  }
  struct File {
    std::string path;
    std::string bytes;
  };
  std::vector<File> files;
};

void CheckName(const std::string& path, std::set<std::string>* seen) {
  if (path.compare(0, sizeof kFolder - 1, kFolder) != 0) fuzzing::Die("outside the folder");
  const std::string name = path.substr(sizeof kFolder - 1);
  if (name.empty() || name == "." || name == "..") fuzzing::Die("no file name");
  if (!platform::IsValidUtf8(name)) fuzzing::Die("a name that is not UTF-8: " + name);
  if (Utf8CharacterCount(name) > kExtractedNameMax) fuzzing::Die("a name over 60 characters: " + name);
  for (size_t i = 0; i < name.size();) {
    uint32_t c = 0;
    i += DecodeUtf8(name, i, &c);
    if (!IsPortableCharacter(c)) fuzzing::Die("a character the portable rules replace in " + name);
  }
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':') fuzzing::Die("a separator in " + name);
    if (b < 0x20 || b == 0x7F) fuzzing::Die("a control byte in " + name);
  }
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0) fuzzing::Die("a control character in " + name);
  }
  if (name.back() == '.' || name.back() == ' ') fuzzing::Die("a trailing dot or space: " + name);
  if (IsWindowsDeviceName(name.data(), name.size())) fuzzing::Die("a device name: " + name);
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!seen->insert(folded).second) fuzzing::Die("a name written twice: " + name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One envelope and one package for every run: the package's 1,000-entry tables are made once
  // (each run ends with the package released and the envelope holding nothing).
  static MessageEnvelope& envelope = *new MessageEnvelope();
  static AttachmentPackage* const package = new AttachmentPackage();
  (void)envelope.Init(0);
  (void)package->Init(&envelope);
  package->set_unpacked_limit(kFuzzUnpackedLimit);
  const Status loaded = package->Load(data, size);
  if (loaded == kStatusTooLarge && package->GetCount() != 0) fuzzing::Die("a refused package held");
  if (loaded == kStatusOk) {
    if (package->UnpackedTotal() > kFuzzUnpackedLimit) fuzzing::Die("beyond the limit");
    std::vector<std::string> expected;
    for (int32_t i = 0; i < package->GetCount(); ++i) {
      uint8_t* bytes = nullptr;
      size_t n = 0;
      if (package->GetFile(i, &bytes, &n) != kStatusOk) fuzzing::Die("an entry not readable");
      if (n != package->UnpackedSize(i)) fuzzing::Die("an entry of another size than measured");
      expected.emplace_back(reinterpret_cast<const char*>(bytes), bytes ? n : 0);
    }
    MemorySink sink;
    const Status status = WritePackageFiles(package, kFolder, &envelope, 0, &sink);
    if (status != kStatusOk && status != kStatusEmptyPackage && status != kStatusCannotCreate &&
        status != kStatusNoMemory) {
      fuzzing::Die("unexpected status");
    }
    std::set<std::string> seen;
    for (const MemorySink::File& f : sink.files) CheckName(f.path, &seen);
    if (status == kStatusOk) {
      if (sink.files.size() != expected.size()) fuzzing::Die("an entry not written");
      for (size_t i = 0; i < expected.size(); ++i) {
        if (sink.files[i].bytes != expected[i]) fuzzing::Die("an entry written wrongly");
      }
    }
  }
  (void)package->Release();
  if (envelope.bytes_in_use() != 0) fuzzing::Die("buffers left allocated");
  return 0;
}
