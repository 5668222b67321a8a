// A decrypted package written out: Load, then WritePackageFiles into a fresh folder. Files land
// only directly in that folder, each named after an entry; on success each holds exactly the
// last entry of its name, and the status is one of the contract's.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "attachments/attachments.h"
#include "attachments/package.h"
#include "engine/envelope.h"
#include "fuzz/fuzz_support.h"

using namespace korvalin;

namespace {
const fuzzing::Jail& OutputJail() {
  static const fuzzing::Jail jail({"out"});
  return jail;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzing::Jail& jail = OutputJail();
  jail.Prepare();
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  std::unique_ptr<AttachmentPackage> package(new (std::nothrow) AttachmentPackage());
  if (!package) return 0;
  (void)package->Init(&envelope);
  if (package->Load(data, size) == kStatusOk) {
    // The file each name should end up as: the last entry of that name.
    std::map<std::string, std::string> expected;
    for (int32_t i = 0; i < package->GetCount(); ++i) {
      char name[kExtractedNameMax + 1];
      ExtractedName(name, package->GetName(i));
      uint8_t* bytes = nullptr;
      size_t n = 0;
      (void)package->GetFile(i, &bytes, &n);
      expected[name] = n == 0 ? std::string() : std::string(reinterpret_cast<char*>(bytes), n);
    }
    const Status status = WritePackageFiles(package.get(), jail.folder(0).c_str(), &envelope, 0);
    if (status != kStatusOk && status != kStatusEmptyPackage && status != kStatusCannotCreate &&
        status != kStatusShortWrite && status != kStatusNoMemory) {
      fuzzing::Die("unexpected status");
    }
    size_t files = 0;
    std::error_code ec;
    for (fuzzing::fs::directory_iterator it(jail.folder(0), ec), end; !ec && it != end;
         it.increment(ec)) {
      ++files;
      const std::string name = it->path().filename().string();
      if (expected.count(name) == 0) fuzzing::Die("a file no entry names: " + name);
    }
    if (status == kStatusOk) {
      if (files != expected.size()) fuzzing::Die("an entry not written");
      for (const auto& [name, bytes] : expected) {
        std::FILE* f = std::fopen((jail.folder(0) + name).c_str(), "rb");
        if (f == nullptr) fuzzing::Die("an entry not written: " + name);
        std::string content(bytes.size() + 1, '\0');
        const size_t got = std::fread(content.data(), 1, content.size(), f);
        std::fclose(f);
        if (got != bytes.size() || content.compare(0, got, bytes) != 0) {
          fuzzing::Die("an entry written wrongly: " + name);
        }
      }
    }
  }
  (void)package->Release();
  jail.CheckAndEmpty();
  return 0;
}
