#include "attachments/attachments.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "attachments/binary_core.h"
#include "attachments/trace.h"
#include "engine/key_file.h"
#include "engine/owned.h"
#include "platform/file_io.h"
#include "platform/path.h"

namespace korvalin {

using attachments_internal::Trace;

namespace {

// BoundedLength is the length of the NUL-terminated |text|, at most |max|.
size_t BoundedLength(const char* text, size_t max) {
  const size_t n = std::strlen(text);
  return n < max ? n : max;
}

// PackFile reads the file at |path| through |source| and adds it to |package|.
Status PackFile(MessageEnvelope* envelope, AttachmentPackage* package, KeyFile* source,
                std::string_view path, int32_t trace) {
  // A path that does not fit a key file's path field names no file: Open then fails (-43).
  (void)source->SetPath({path});
  Trace(trace, "source filename = %.*s\n", static_cast<int>(path.size()), path.data());
  if (source->Open(kOpenReadWrite) != kStatusOk) return kStatusMissingFile;

  Status status = kStatusOk;
  int64_t size = 0;
  if (source->GetSize(&size) != kStatusOk || source->Seek(0) != kStatusOk) {
    status = kStatusShortRead;
  }
  Trace(trace, "length = %i\n", static_cast<int>(size));
  EnvelopeBuffer data(envelope);
  if (status == kStatusOk && size > static_cast<int64_t>(kMaxBufferSize)) status = kStatusNoMemory;
  if (status == kStatusOk && size > 0) {
    // Every byte is read before anything looks at it.
    *data.out_data() = envelope->AllocUnfilled(static_cast<size_t>(size));
    if (data.data() == nullptr) {
      status = kStatusNoMemory;
    } else {
      *data.out_size() = static_cast<size_t>(size);
      if (source->Read(data.data(), data.size()) != kStatusOk) status = kStatusShortRead;
    }
  }
  if (status == kStatusOk) {
    PackageEntry entry;
    entry.tagA = kEntryTag;
    entry.tagB = kEntryTag;
    entry.storedSize = static_cast<uint32_t>(size);
    char baseName[kBaseNameCapacity];
    BaseFileName(baseName, source->path());
    status = package->AddFile(entry, data.data(), static_cast<size_t>(size), baseName);
    if (status == kStatusOk) (void)data.release();  // the package owns it now
  }
  (void)source->Close();
  return status;
}

Status PackList(MessageEnvelope* envelope, AttachmentPackage* package, std::string_view list,
                int32_t trace) {
  if (list.empty()) return kStatusOk;
  Attached<KeyFile> source;
  Status status = CreateAttached(envelope, &source);
  if (status != kStatusOk) return status;
  size_t start = 0;
  for (;;) {
    const size_t bar = list.find(kFileListSeparator, start);
    const size_t end = bar == std::string_view::npos ? list.size() : bar;
    status = PackFile(envelope, package, source.get(), list.substr(start, end - start), trace);
    if (status != kStatusOk || bar == std::string_view::npos) return status;
    start = bar + 1;
  }
}

// WriteWhole writes |n| bytes as the whole content of |file|'s path (set, not open). The bytes
// go into a file beside it that replaces the path only once complete, so a failure leaves an
// existing file whole and nothing new behind: -13 when nothing can be created, |shortStatus|
// when not every byte could be written, flushed or moved into place.
Status WriteWhole(KeyFile* file, const uint8_t* bytes, size_t n, Status shortStatus) {
  const int written = platform::WriteFileReplacing(file->path(), bytes, n);
  if (written == -1) return kStatusCannotCreate;
  return written == 0 ? kStatusOk : shortStatus;
}

Status Encrypt(MessageEnvelope* envelope, const char* fileList, const char* targetFile,
               const char* userName, const char* keyFolder, const char* fieldTo, int32_t format,
               int32_t trace, KeyUseReport* report) {
  Attached<AttachmentPackage> package;
  Status status = CreateAttached(envelope, &package);
  if (status != kStatusOk) return status;
  (void)package->Create(envelope, format);
  package->SetComment(fieldTo);
  package->SetTitle(userName);
  Trace(trace, "userKey = %s\n", userName);

  status = PackList(envelope, package.get(), fileList, trace);
  if (status != kStatusOk) return status;

  EnvelopeBuffer encrypted(envelope);
  {
    EnvelopeBuffer packed(envelope);
    status = package->Serialize(packed.out_data(), packed.out_size());
    if (status != kStatusOk) return status;
    (void)package->Release();  // the serialised bytes are all that is needed from here on
    status = crypterbinaireMem2(envelope, packed.data(), packed.size(), encrypted.out_data(),
                                encrypted.out_size(), userName, keyFolder, 0, report);
    if (status != kStatusOk) return status;
  }

  Attached<KeyFile> target;
  status = CreateAttached(envelope, &target);
  if (status != kStatusOk) return status;
  if (target->SetPath({targetFile}) != kStatusOk) return kStatusCannotCreate;
  status = WriteWhole(target.get(), encrypted.data(), encrypted.size(), kStatusCannotCreate);
  if (status != kStatusOk) return status;
  Trace(trace, "Cryptage OK, fichier resultat : %s, length=%d\n", targetFile,
        static_cast<int>(encrypted.size()));
  Trace(trace, format == kPackageModeLzo ? "Compression LZO\n" : "Sans Compression \n");
  return kStatusOk;
}

Status Extract(MessageEnvelope* envelope, const char* sourceFile, const char* destFolder,
               const char* keyFolder, int32_t trace) {
  EnvelopeBuffer plain(envelope);
  {
    Attached<KeyFile> source;
    Status status = CreateAttached(envelope, &source);
    if (status != kStatusOk) return status;
    (void)source->SetPath({sourceFile});  // a path that does not fit fails to open
    Trace(trace, "Source file : %s\n", sourceFile);
    if (source->Open(kOpenReadWrite) != kStatusOk) {
      Trace(trace, "Err opendf");
      return kStatusMissingFile;
    }
    int64_t size = 0;
    if (source->GetSize(&size) != kStatusOk) return kStatusShortRead;
    Trace(trace, "Source file len : %d\n", static_cast<int>(size));
    // Checked before anything is allocated for it.
    if (size >= kEncryptedAttachmentLimit) return kStatusTooLarge;
    EnvelopeBuffer encrypted(envelope);
    if (size > 0) {
      *encrypted.out_data() = envelope->AllocUnfilled(static_cast<size_t>(size));
      if (encrypted.data() == nullptr) return kStatusNoMemory;
      *encrypted.out_size() = static_cast<size_t>(size);
      if (source->Seek(0) != kStatusOk || source->Read(encrypted.data(), encrypted.size()) !=
                                              kStatusOk) {
        return kStatusShortRead;
      }
    }
    Trace(trace, "Lecture OK\n");
    (void)source->Close();

    status = decrypterbinaireMem2(envelope, encrypted.data(), encrypted.size(), plain.out_data(),
                                  plain.out_size(), keyFolder, 0);
    if (status != kStatusOk) {
      Trace(trace, "Err decrypterbinaireMem2 : %d\n", static_cast<int>(status));
      return status;
    }
  }
  Trace(trace, "Decryptage OK\n");

  Attached<AttachmentPackage> package;
  Status status = CreateAttached(envelope, &package);
  if (status != kStatusOk) return status;
  status = package->Load(plain.data(), plain.size());
  plain.reset();
  if (status != kStatusOk) return status;
  Trace(trace, "LoadStruct OK\n");
  status = WritePackageFiles(package.get(), destFolder, envelope, trace);
  if (status == kStatusOk) Trace(trace, "KORExtractFiles OK\n");
  return status;
}

// FinalComponent is the text after the last '\', '/' or ':' of |name|.
const char* FinalComponent(const char* name) {
  const char* start = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') start = p + 1;
  }
  return start;
}

// A final component that is empty, "." or ".." names the folder itself or its parent.
bool NamesAFile(std::string_view component) {
  return !component.empty() && component != "." && component != "..";
}

}  // namespace

void ExtractedName(char* out, const char* name) {
  char cut[kExtractedNameMax + 1];
  const size_t n = BoundedLength(name, kExtractedNameMax);
  std::memcpy(cut, name, n);
  cut[n] = '\0';
  const char* component = FinalComponent(cut);
  std::memmove(out, component, std::strlen(component) + 1);
}

void BaseFileName(char* name, const char* path) {
  const char* last = nullptr;
  if (path[0] != '\0') {
    for (const char* p = path + 1; *p != '\0'; ++p) {
      if (*p == platform::kPathSeparator) last = p;
    }
  }
  const char* start = last != nullptr && last[1] != '\0' ? last + 1 : path;
  const size_t n = BoundedLength(start, kBaseNameCapacity - 1);
  std::memcpy(name, start, n);
  name[n] = '\0';
}

Status EncryptAttachments(const char* fileList, const char* targetFile, const char* userName,
                          const char* keyFolder, const char* fieldTo, int32_t format,
                          int32_t trace, KeyUseReport* report) {
  std::unique_ptr<MessageEnvelope> envelope(new (std::nothrow) MessageEnvelope());
  if (!envelope) return kStatusNoMemory;
  (void)envelope->Init(0);
  return Encrypt(envelope.get(), fileList, targetFile, userName, keyFolder, fieldTo, format,
                 trace, report);
}

Status ExtractAttachments(const char* sourceFile, const char* destFolder, const char* keyFolder,
                          int32_t trace) {
  Trace(trace, "KORDecrypterPJ\n");
  std::unique_ptr<MessageEnvelope> envelope(new (std::nothrow) MessageEnvelope());
  if (!envelope) return kStatusNoMemory;
  (void)envelope->Init(0);
  return Extract(envelope.get(), sourceFile, destFolder, keyFolder, trace);
}

Status WritePackageFiles(AttachmentPackage* package, const char* destFolder,
                         MessageEnvelope* envelope, int32_t trace) {
  Status status = kStatusEmptyPackage;
  const int32_t count = package->GetCount();
  Trace(trace, "nb file(s) ds .koz : %d\n", static_cast<int>(count));
  for (int32_t i = 0; i < count; ++i) {
    char* name = package->GetName(i);
    const size_t length = std::strlen(name);
    Trace(trace, "filename[%d] len: %d\n", static_cast<int>(i), static_cast<int>(length));
    if (length > kExtractedNameMax) {
      name[kExtractedNameMax] = '\0';
      Trace(trace, "filename[%d] len limit : %d\n", static_cast<int>(i),
            static_cast<int>(kExtractedNameMax));
    }
    Trace(trace, "filename[%d] : %s\n", static_cast<int>(i), name);
    char component[kExtractedNameMax + 1];
    ExtractedName(component, name);

    Attached<KeyFile> file;
    status = CreateAttached(envelope, &file);
    if (status != kStatusOk) return status;
    if (!NamesAFile(component) || file->SetPath({destFolder, component}) != kStatusOk) {
      return kStatusCannotCreate;
    }
    Trace(trace, "filename[%d] : %s\n", static_cast<int>(i), file->path());

    uint8_t* data = nullptr;
    size_t size = 0;
    status = package->GetFile(i, &data, &size);
    if (status != kStatusOk) return status;
    if (data == nullptr && size != 0) return kStatusFailure;
    status = WriteWhole(file.get(), data, size, kStatusShortWrite);
    if (status != kStatusOk) return status;
    Trace(trace, "write ok\n");
  }
  return status;
}

}  // namespace korvalin
