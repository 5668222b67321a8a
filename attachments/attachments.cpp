/*
 * Packs a list of files into one package, encrypts it under two keys and writes a single file, or
 * takes such a file apart into a folder. Encrypt drives the way in: PackList fills the package,
 * which is serialised, size-checked, encrypted in the same buffer and then written. On the way out
 * ReadPackage decrypts and loads the whole package before WritePackageFiles names the entries and
 * hands them to an EntrySink. The buffers and attached objects of a call are made from one
 * MessageEnvelope, which must outlive them. Names are Windows-1252 inside a package and UTF-8
 * outside.
 */
#include "attachments/attachments.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "attachments/binary_core.h"
#include "attachments/read_source.h"
#include "attachments/trace.h"
#include "engine/key_file.h"
#include "engine/owned.h"
#include "base/file_names.h"
#include "platform/charset_convert.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/folder_names.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace korvalin {

using attachments_internal::DecryptSourceFile;
using attachments_internal::ReadSource;
using attachments_internal::Trace;

namespace {

// BoundedLength is the length of the NUL-terminated |text|, at most |max|.
size_t BoundedLength(const char* text, size_t max) {
  // strlen runs to the terminator whatever |max| is, so |text| must be terminated even when just
  // its start is kept. Callers pass their buffer size less one, which leaves room for the NUL.
  const size_t n = std::strlen(text);
  return n < max ? n : max;
}

// PackFile reads the file at |path| through |source| and adds it to |package|.
Status PackFile(MessageEnvelope* envelope, AttachmentPackage* package, KeyFile* source,
                std::string_view path, int32_t trace, bool mapSources) {
  // A path that does not fit a key file's path field names no file: Open then fails (-43).
  (void)source->SetPath({path});
  // |path| is a slice of the file list with no NUL of its own, so it is printed with an explicit
  // length; a plain %s would run on into the following names.
  Trace(trace, "source filename = %.*s\n", static_cast<int>(path.size()), path.data());
  PackageEntry entry;
  entry.tagA = kEntryTag;
  entry.tagB = kEntryTag;
  char baseName[kBaseNameCapacity];
  if (mapSources) {
    // Mapped, the file is compressed where it lies; what cannot be mapped is read below.
    platform::MappedFile mapped;
    if (mapped.Map(source->path(), kMaxBufferSize)) {
      Trace(trace, "length = %i\n", static_cast<int>(mapped.size()));
      entry.storedSize = static_cast<uint32_t>(mapped.size());
      if (EntryNameForPackage(source->path(), baseName) != kStatusOk) return kStatusFailure;
      // The mapping ends when this block is left, so AddFileFrom has to be done with the mapped
      // bytes by the time it returns. There is no buffer to release on this route.
      return package->AddFileFrom(entry, mapped.data(), mapped.size(), baseName);
    }
  }
  EnvelopeBuffer data(envelope);
  size_t size = 0;
  const platform::ReadResult read =
      ReadSource(envelope, source->path(), kMaxBufferSize, &data, &size);
  // Singled out before the general mapping below, so that a listed file that cannot be opened is
  // reported as missing (-43) and not as a failed read (-23).
  if (read == platform::ReadResult::kCannotOpen) return kStatusMissingFile;
  Trace(trace, "length = %i\n", static_cast<int>(size));
  // A file past the largest buffer is out of memory, as the buffer for it would be.
  Status status = platform::StatusOfRead(read, kStatusNoMemory);
  if (status == kStatusOk) {
    entry.storedSize = static_cast<uint32_t>(size);
    // A name that Windows-1252 cannot hold fails the whole call; the file is neither skipped nor
    // stored under an altered name.
    if (EntryNameForPackage(source->path(), baseName) != kStatusOk) return kStatusFailure;
    status = package->AddFile(entry, data.data(), static_cast<size_t>(size), baseName);
    // Released on success alone: after a failed AddFile |data| still owns the bytes and frees them
    // on return.
    if (status == kStatusOk) (void)data.release();  // the package owns it now
  }
  return status;
}

// Splits |list| at each '|' and packs the pieces in order, stopping at the first failure. For
// "a.txt|b.txt" the first bar is at 5, so [0, 5) is packed and start becomes 6; the next find
// gives npos, so the rest up to 11 is packed and the loop returns. A trailing bar yields one more,
// empty, name, which fails as a missing file.
Status PackList(MessageEnvelope* envelope, AttachmentPackage* package, std::string_view list,
                int32_t trace, bool mapSources) {
  // Without this test the loop would run once with an empty name and fail, where an empty list is
  // to give a package with no entries.
  if (list.empty()) return kStatusOk;
  Attached<KeyFile> source;
  Status status = CreateAttached(envelope, &source);
  if (status != kStatusOk) return status;
  size_t start = 0;
  for (;;) {
    const size_t bar = list.find(kFileListSeparator, start);
    const size_t end = bar == std::string_view::npos ? list.size() : bar;
    status = PackFile(envelope, package, source.get(), list.substr(start, end - start), trace,
                      mapSources);
    if (status != kStatusOk || bar == std::string_view::npos) return status;
    start = bar + 1;
  }
}

// The statuses of a failed write: -13 when nothing could be created, -7 out of memory,
// |incomplete| when not every byte could be written, closed, synced or moved into place.
constexpr platform::WriteStatuses WriteFailures(Status incomplete) {
  return {kStatusCannotCreate, kStatusNoMemory, incomplete, incomplete};
}

Status Encrypt(MessageEnvelope* envelope, const char* fileList, const char* targetFile,
               const char* userName, const char* keyFolder, const char* fieldTo, int32_t format,
               int32_t trace, KeyUseReport* report, int64_t* encryptedSize, bool mapSources) {
  Attached<AttachmentPackage> package;
  Status status = CreateAttached(envelope, &package);
  if (status != kStatusOk) return status;
  (void)package->Create(envelope, format);
  package->SetComment(fieldTo);
  package->SetTitle(userName);
  Trace(trace, "userKey = %s\n", userName);

  status = PackList(envelope, package.get(), fileList, trace, mapSources);
  if (status != kStatusOk) return status;

  // The package is serialised behind room for the two key headers and encrypted where it lies.
  EnvelopeBuffer encrypted(envelope);
  // The size given back already counts the room for both headers (224 bytes each), so 1,000
  // package bytes give 1,448. crypterbinaireInPlace subtracts the same overhead to find the data
  // and leaves the size unchanged, which is why the limit can be tested before encrypting.
  status = package->SerializeWithRoom(kDoubleBlockOverhead, encrypted.out_data(),
                                      encrypted.out_size());
  if (status != kStatusOk) return status;
  (void)package->Release();  // the serialised bytes are all that is needed from here on
  // Extraction refuses an encrypted file of the limit or more: such a package is refused here,
  // before any key byte is used.
  *encryptedSize = static_cast<int64_t>(encrypted.size());
  // With 448 bytes of headers, a package of 19,999,551 bytes still passes and one of 19,999,552
  // reaches the limit. The size is stored before this test so that the caller learns it even when
  // refused.
  if (encrypted.size() >= static_cast<size_t>(kEncryptedAttachmentLimit)) return kStatusTooLarge;
  // The trace argument is 0, so the core's own lines, with the key paths and key comment, are not
  // printed even when |trace| is on here.
  status = crypterbinaireInPlace(envelope, &encrypted, userName, keyFolder, 0, report);
  if (status != kStatusOk) return status;

  Attached<KeyFile> target;
  status = CreateAttached(envelope, &target);
  if (status != kStatusOk) return status;
  // The target is first touched after encryption has succeeded, so a refusal by the size limit or
  // the keys leaves an existing file as it was. A path that does not fit is reported as -13,
  // unlike a listed source, which gives -43.
  if (target->SetPath({targetFile}) != kStatusOk) return kStatusCannotCreate;
  status = platform::StatusOfWrite(
      platform::WriteFileReplacing(target->path(), encrypted.data(), encrypted.size()),
      WriteFailures(kStatusCannotCreate));
  if (status != kStatusOk) return status;
  Trace(trace, "Cryptage OK, fichier resultat : %s, length=%d\n", targetFile,
        static_cast<int>(encrypted.size()));
  Trace(trace, format == kPackageModeLzo ? "Compression LZO\n" : "Sans Compression \n");
  return kStatusOk;
}

Status ReadPackage(MessageEnvelope* envelope, const char* sourceFile, const char* keyFolder,
                   AttachmentPackage* package, int32_t trace) {
  EnvelopeBuffer plain(envelope);
  const Status decrypted =
      DecryptSourceFile(envelope, sourceFile, keyFolder, kStatusTooLarge, trace, &plain);
  if (decrypted != kStatusOk) return decrypted;
  (void)package->Init(envelope);
  // A package with no entries loads successfully; Extract gets its -73 from WritePackageFiles,
  // while callers of ReadAttachmentPackage must test the count themselves.
  const Status status = package->LoadHeld(&plain);  // the entries stay where they were decrypted
  if (status == kStatusOk) Trace(trace, "LoadStruct OK\n");
  return status;
}

Status Extract(MessageEnvelope* envelope, const char* sourceFile, const char* destFolder,
               const char* keyFolder, EntrySink* sink, int32_t trace, NameForm names) {
  Attached<AttachmentPackage> package;
  Status status = CreateAttached(envelope, &package);
  if (status != kStatusOk) return status;
  status = ReadPackage(envelope, sourceFile, keyFolder, package.get(), trace);
  if (status != kStatusOk) return status;
  status = WritePackageFiles(package.get(), destFolder, envelope, trace, sink, names);
  if (status == kStatusOk) Trace(trace, "KORExtractFiles OK\n");
  return status;
}

// FinalComponent is the text after the last '\', '/' or ':' of |name|.
const char* FinalComponent(const char* name) {
  // |start| moves past each separator met, so "C:\docs\a.txt" ends at "a.txt", and a name ending
  // in a separator gives an empty text, which NamesAFile refuses. All three characters count on
  // every platform, unlike in BaseFileName. The result points into |name|.
  const char* start = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') start = p + 1;
  }
  return start;
}

// A final component that is empty, "." or ".." names the folder itself or its parent.
bool NamesAFile(std::string_view component) {
  // Longer runs such as "..." pass here; they are refused later, when making the name portable
  // leaves nothing.
  return !component.empty() && component != "." && component != "..";
}

}  // namespace

Status FileEntrySink::Put(const char* path, const uint8_t* data, size_t size) {
  // Bytes that could not all be written give -24 here, whereas Encrypt reports the same failure on
  // its target as -13.
  return platform::StatusOfWrite(session_.Write(path, data, size), WriteFailures(kStatusShortWrite));
}

Status FileEntrySink::Finish() {
  return platform::StatusOfWrite(session_.Finish(), WriteFailures(kStatusShortWrite));
}

bool EntrySink::Taken(const char* path) { return platform::OpensAnotherName(path); }

// Works in a fixed order: cut, convert, make portable, fit to the code page, claim. The claim
// comes last because it must record the name as it will be written, and it may change |component|
// and |length| to number a duplicate. |out| is written on success alone.
Status ExtractedFileName(char* out, const char* name, ClaimedNames* claimed, NameForm names,
                         const NameTaken* taken) {
  char stored[kExtractedNameMax + 1];
  ExtractedName(stored, name);
  if (!NamesAFile(stored)) return kStatusCannotCreate;
  const std::string_view cp1252(stored);
  char component[kExtractedNameArea];
  size_t length = 0;
  // Every byte has a character (the five Windows-1252 leaves unassigned are C1 controls, which
  // the portable rules replace).
  if (!platform::ConvertToUtf8("windows-1252", cp1252, component, sizeof component - 1, &length)) {
    return kStatusCannotCreate;
  }
  length = MakePortableFileName(component, length, sizeof component - 1);
  // Characters are counted, not bytes: 60 accented letters may take 120 bytes and still fit. For
  // 61 ASCII characters the prefix is dropped, leaving 60, and the rebuild with a capacity of 60
  // gives the prefix and the first 59. Dropping one byte relies on the prefix being a one-byte
  // character.
  if (Utf8CharacterCount({component, length}) > kExtractedNameMax) {
    // A device name's prefix took a 61st character: made again with no room for it, the name
    // gives up its last character instead.
    std::memmove(component, component + 1, --length);
    length = MakePortableFileName(component, length, length);
  }
  // Done before the claim because the replacement can make two names equal: if the code page lacks
  // both letters, "é.txt" and "è.txt" each become "_.txt", and the second must then be numbered.
  if (names == NameForm::kHostCodePage) length = platform::FitHostCodePage(component, length);
  if (length == 0) return kStatusCannotCreate;  // nothing but dots and spaces
  const Status status = claimed->Claim(component, &length, sizeof component - 1, kExtractedNameMax, taken);
  // Running out of memory keeps its own status; any other failed claim means that no usable name
  // was found and becomes -13.
  if (status == kStatusNoMemory) return status;
  if (status != kStatusOk) return kStatusCannotCreate;
  std::memcpy(out, component, length);
  out[length] = '\0';
  return kStatusOk;
}

Status EntryNameForPackage(const char* path, char* name, size_t* problem) {
  char base[kBaseNameCapacity];
  BaseFileName(base, path);
  size_t length = 0;
  // Base names are found bytewise in UTF-8, which works because an ASCII separator never occurs
  // inside a multi-byte character. One byte is held back for the NUL, added after success; on
  // failure |name| is not to be read.
  if (!platform::ConvertFromUtf8("windows-1252", base, name, kBaseNameCapacity - 1, &length, problem)) {
    return kStatusFailure;
  }
  name[length] = '\0';
  return kStatusOk;
}

void ExtractedName(char* out, const char* name) {
  char cut[kExtractedNameMax + 1];
  // The cut comes before the search for the last separator, so a separator beyond 60 characters
  // has no effect. With a 58-character folder, '\' and "file.txt", the first 60 characters end in
  // "f", and the result is "f".
  const size_t n = BoundedLength(name, kExtractedNameMax);
  std::memcpy(cut, name, n);
  cut[n] = '\0';
  const char* component = FinalComponent(cut);
  std::memmove(out, component, std::strlen(component) + 1);
}

void BaseFileName(char* name, const char* path) {
  const char* last = nullptr;
  // The scan starts at the second character, so an empty path must be kept out or it would read
  // past the terminator.
  if (path[0] != '\0') {
    for (const char* p = path + 1; *p != '\0'; ++p) {
      if (*p == platform::kPathSeparator) last = p;
    }
  }
  // On POSIX "/home/a/b.txt" gives "b.txt", while "/b.txt" and "dir/" are kept whole: the first
  // has no separator after position 0, the second has nothing behind its last one.
  const char* start = last != nullptr && last[1] != '\0' ? last + 1 : path;
  const size_t n = BoundedLength(start, kBaseNameCapacity - 1);
  std::memcpy(name, start, n);
  name[n] = '\0';
}

Status EncryptAttachments(const char* fileList, const char* targetFile, const char* userName,
                          const char* keyFolder, const char* fieldTo, int32_t format,
                          int32_t trace, KeyUseReport* report) {
  // The nothrow form turns a failed allocation into -7 in place of an exception.
  std::unique_ptr<MessageEnvelope> envelope(new (std::nothrow) MessageEnvelope());
  if (!envelope) return kStatusNoMemory;
  (void)envelope->Init(0);
  // Encrypt stores the size without a null test, so it needs a place to put it even though this
  // caller drops the value.
  int64_t encryptedSize = 0;
  return Encrypt(envelope.get(), fileList, targetFile, userName, keyFolder, fieldTo, format,
                 trace, report, &encryptedSize, false);
}

Status EncryptAttachmentsSized(const char* fileList, const char* targetFile,
                               const char* userName, const char* keyFolder, const char* fieldTo,
                               int32_t format, int32_t trace, int64_t* encryptedSize,
                               KeyUseReport* report, bool mapSources) {
  *encryptedSize = 0;
  std::unique_ptr<MessageEnvelope> envelope(new (std::nothrow) MessageEnvelope());
  if (!envelope) return kStatusNoMemory;
  (void)envelope->Init(0);
  return Encrypt(envelope.get(), fileList, targetFile, userName, keyFolder, fieldTo, format,
                 trace, report, encryptedSize, mapSources);
}

Status ExtractAttachments(const char* sourceFile, const char* destFolder, const char* keyFolder,
                          int32_t trace, NameForm names) {
  // The null sink makes WritePackageFiles use its own FileEntrySink.
  return ExtractAttachmentsTo(sourceFile, destFolder, keyFolder, nullptr, trace, names);
}

Status ExtractAttachmentsTo(const char* sourceFile, const char* destFolder,
                            const char* keyFolder, EntrySink* sink, int32_t trace, NameForm names) {
  Trace(trace, "KORDecrypterPJ\n");
  std::unique_ptr<MessageEnvelope> envelope(new (std::nothrow) MessageEnvelope());
  if (!envelope) return kStatusNoMemory;
  (void)envelope->Init(0);
  return Extract(envelope.get(), sourceFile, destFolder, keyFolder, sink, trace, names);
}

Status ReadAttachmentPackage(MessageEnvelope* envelope, const char* sourceFile,
                             const char* keyFolder, AttachmentPackage* package, int32_t trace) {
  // The envelope is the caller's because |package|, tied to it by Init, is still in use after the
  // return.
  return ReadPackage(envelope, sourceFile, keyFolder, package, trace);
}

Status WritePackageFiles(AttachmentPackage* package, const char* destFolder,
                         MessageEnvelope* envelope, int32_t trace, EntrySink* sink, NameForm names) {
  FileEntrySink files;
  if (sink == nullptr) sink = &files;
  // One record of the names written by this call: a second entry of a name never replaces
  // the first.
  ClaimedNames claimed(platform::FoldCaseUtf8);
  // The sink is asked about each name in the folder: one that opens another file is taken.
  struct Folder {
    const char* destination;
    EntrySink* sink;
  } folder{destFolder, sink};
  // The lambda captures nothing and gets its state through |context|, so |folder| must live as
  // long as |taken| is used. |candidate| comes with a size and is terminated in |full|. Folder and
  // name are joined with nothing between them, so |destFolder| must bring its own trailing
  // separator.
  const NameTaken taken{[](void* context, const char* candidate, size_t size) {
                          const auto* f = static_cast<const Folder*>(context);
                          const size_t n = std::strlen(f->destination);
                          char full[kExtractedNameArea + 4096];
                          // A path too long for |full| is reported as not taken, which leaves its
                          // fate to SetPath in the loop below.
                          if (n + size >= sizeof full) return false;
                          std::memcpy(full, f->destination, n);
                          std::memcpy(full + n, candidate, size);
                          full[n + size] = '\0';
                          return f->sink->Taken(full);
                        },
                        &folder};
  // Stands as the result when the loop never runs; otherwise the first entry overwrites it.
  Status status = kStatusEmptyPackage;
  const int32_t count = package->GetCount();
  Trace(trace, "nb file(s) ds .koz : %d\n", static_cast<int>(count));
  for (int32_t i = 0; i < count; ++i) {
    char* name = package->GetName(i);
    const size_t length = std::strlen(name);
    Trace(trace, "filename[%d] len: %d\n", static_cast<int>(i), static_cast<int>(length));
    if (length > kExtractedNameMax) {
      // Ends the name inside the package's own storage: a 75-character name loses everything from
      // index 60 on, and a later GetName returns the short form.
      name[kExtractedNameMax] = '\0';
      Trace(trace, "filename[%d] len limit : %d\n", static_cast<int>(i),
            static_cast<int>(kExtractedNameMax));
    }
    Trace(trace, "filename[%d] : %s\n", static_cast<int>(i), name);
    char component[kExtractedNameArea];
    status = ExtractedFileName(component, name, &claimed, names, &taken);
    if (status != kStatusOk) return status;

    Attached<KeyFile> file;
    status = CreateAttached(envelope, &file);
    if (status != kStatusOk) return status;
    if (file->SetPath({destFolder, component}) != kStatusOk) return kStatusCannotCreate;
    Trace(trace, "filename[%d] : %s\n", static_cast<int>(i), file->path());

    uint8_t* data = nullptr;
    size_t size = 0;
    status = package->GetFile(i, &data, &size);
    if (status != kStatusOk) return status;
    // An empty file may come with a null pointer and size 0, which Put accepts; null with a size
    // is refused before the sink could read from it.
    if (data == nullptr && size != 0) return kStatusFailure;
    status = sink->Put(file->path(), data, size);
    if (status != kStatusOk) return status;
    Trace(trace, "write ok\n");
  }
  // Reached with success only when at least one entry was written and none failed, so the sink is
  // not finished for an empty package or after an early return. A failed sync becomes the result
  // of the whole call.
  if (status == kStatusOk) status = sink->Finish();
  return status;
}

}  // namespace korvalin
