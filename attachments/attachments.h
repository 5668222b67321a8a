// Attachment encryption and extraction: files -> package -> double block -> one ".koz" file, and
// back into a destination folder.
//
// attachments/ holds attachment packages, their encryption, extraction and translation; it uses
// engine/ for keys and the pad cipher, base/ and platform/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "attachments/package.h"
#include "base/file_names.h"
#include "base/status.h"
#include "engine/envelope.h"
#include "engine/key_use.h"
#include "platform/file_io.h"

namespace korvalin {

// Limits of the attachment operations.
inline constexpr char kFileListSeparator = '|';
inline constexpr size_t kBaseNameCapacity = 512;           // BaseFileName: 511 characters + NUL
inline constexpr size_t kExtractedNameMax = 60;            // extracted names are cut to this
// An extracted name in UTF-8: 60 Windows-1252 characters take at most 3 bytes each, and a NUL.
inline constexpr size_t kExtractedNameArea = kExtractedNameMax * 3 + 1;
inline constexpr int64_t kEncryptedAttachmentLimit = 20000000;  // sources must be smaller

// EntrySink receives the files that extraction writes: the one seam between the extraction
// loop and the file system. Put is called once per entry, in package order, with the entry's
// full path (destination folder + its name) and its bytes, which stay valid during the call only.
class EntrySink {
 public:
  // Put stores |size| bytes (|data| null when 0) as the whole file |path|.
  // Status: 0; -13 the file cannot be created; -24 it cannot be written completely.
  [[nodiscard]] virtual Status Put(const char* path, const uint8_t* data, size_t size) = 0;
  // Finish is called once, after the last Put of a call that succeeded so far: the files are
  // then to be made durable. Status: 0; -24 they could not be.
  [[nodiscard]] virtual Status Finish() { return kStatusOk; }
  // Taken says whether |path| would open a file that its folder holds under another name (a
  // short name of a longer one: platform::OpensAnotherName), so that an entry of that name is
  // numbered rather than written over it. A sink that keeps files elsewhere says false.
  virtual bool Taken(const char* path);

 protected:
  ~EntrySink() = default;
};

// FileEntrySink writes the files of one call through one platform::WriteSession: a new file is
// created exclusively and written in place, an existing one is replaced whole once the new one
// is complete, and Finish syncs them all at once; a failure leaves nothing new behind.
class FileEntrySink : public EntrySink {
 public:
  [[nodiscard]] Status Put(const char* path, const uint8_t* data, size_t size) override;
  [[nodiscard]] Status Finish() override;

 private:
  platform::WriteSession session_;
};

// EncryptAttachments reads every file of |fileList| (paths separated by '|', nothing around
// them), packs them in list order under their BaseFileName (mode |format|: 2 compresses with
// LZO; title |userName|; comment |fieldTo|, cut to their fields), encrypts the package for
// |userName| with the keys of |keyFolder| (crypterbinaireMem2) and writes the double block into
// |targetFile| (created, or replaced). An empty list makes a package with no entries. Each listed
// file is opened read-only. The key files advance only once every file is packed;
// on a failure before that the target is not touched, and a target that cannot be written
// completely is left as it was (an existing one whole, none made). |trace| non-zero prints the diagnostic lines.
// A package whose encrypted file would be kEncryptedAttachmentLimit bytes or more, which no
// extraction would open, is refused before any key byte is used and before anything is written;
// so is a package that a key, with the bytes it has left, cannot encrypt (-8). |report|, when not
// null, receives what each key pass needed and had left (crypterbinaireMem2).
// Status: 0; -43 a listed file cannot be opened (missing, unreadable, an empty name, a path over
// 255 characters) or a key is missing; -23 a listed file cannot be read completely; -7 out of
// memory, more than 1,000 files; -14, -15 compression; -53 the encrypted file would be
// 20,000,000 bytes or more; -13 the target cannot be created or written completely; the other
// statuses of crypterbinaireMem2.
// REQUIRES: every text non-null and NUL-terminated.
[[nodiscard]] Status EncryptAttachments(const char* fileList, const char* targetFile,
                                        const char* userName, const char* keyFolder,
                                        const char* fieldTo, int32_t format, int32_t trace,
                                        KeyUseReport* report = nullptr);

// EncryptAttachmentsSized is EncryptAttachments that also gives, in |*encryptedSize|, the size
// the encrypted file has (or would have had, after -53) once every file is packed; 0 when the
// packing itself failed. With |mapSources| the listed files are mapped rather than read where
// the platform can (platform::MappedFile): for a caller whose files do not shrink meanwhile.
[[nodiscard]] Status EncryptAttachmentsSized(const char* fileList, const char* targetFile,
                                             const char* userName, const char* keyFolder,
                                             const char* fieldTo, int32_t format, int32_t trace,
                                             int64_t* encryptedSize,
                                             KeyUseReport* report = nullptr,
                                             bool mapSources = false);

// ExtractAttachments reads the encrypted package |sourceFile| (opened read-only; it must be
// smaller than 20,000,000 bytes), removes both layers with the keys of
// |keyFolder|, loads the package and writes its files into |destFolder| (WritePackageFiles).
// Nothing is written unless the whole package decrypts and loads, and its entries decompress
// to at most kPackageUnpackedLimit bytes in all.
// Status: 0; -43 the source cannot be opened; -53 it is 20,000,000 bytes or larger, or its
// entries would decompress beyond kPackageUnpackedLimit; -23 it cannot be read completely, or
// the package's names or data run past its end; -73 the package holds no entries (or the
// decrypted bytes are no package); -14, -15 decompression; the statuses of
// decrypterbinaireMem2 and of WritePackageFiles. |names| as WritePackageFiles takes it.
[[nodiscard]] Status ExtractAttachments(const char* sourceFile, const char* destFolder,
                                        const char* keyFolder, int32_t trace,
                                        NameForm names = NameForm::kUnicode);

// ExtractAttachmentsTo is ExtractAttachments with the files handed to |sink| in place of the
// file system; a sink that records what it is given learns every path written.
[[nodiscard]] Status ExtractAttachmentsTo(const char* sourceFile, const char* destFolder,
                                          const char* keyFolder, EntrySink* sink, int32_t trace,
                                          NameForm names = NameForm::kUnicode);

// ReadAttachmentPackage is the reading half of ExtractAttachments: |sourceFile| read, decrypted
// with the keys of |keyFolder| and loaded into |package| (Init-ed with |envelope|), writing
// nothing. The statuses of ExtractAttachments before WritePackageFiles; -73 is left to the
// caller (a package with no entries loads with 0).
[[nodiscard]] Status ReadAttachmentPackage(MessageEnvelope* envelope, const char* sourceFile,
                                           const char* keyFolder, AttachmentPackage* package,
                                           int32_t trace);

// WritePackageFiles writes every entry of a loaded package, in order, as destFolder + its name
// through |sink| (null: FileEntrySink). The name is first cut to 60 characters (in the package
// too), then only its final component (after the last '\', '/' or ':') is used, so every file
// lands directly in |destFolder|; that component, read in Windows-1252, is written in UTF-8
// (which the platform's paths take), made portable (MakePortableFileName) and
// claimed for this call, so a second entry of the same name, in any case, or one whose name
// opens a file the folder holds under another name (EntrySink::Taken: a short name), is written
// as "name (2).ext". Through FileEntrySink a new file is made 0600 on POSIX; an existing file of
// that name that was in the folder before is replaced once the new one is complete, keeping its
// mode. Every file is on the disk before success is reported (the sink's Finish: one sync for
// all of them; a failed sync removes what the call made, -24). The first failure stops; files
// written before it stay, and a file that could not be written completely leaves nothing behind
// (an existing file of that name stays whole).
// Status: 0; -73 no entries; -13 a file cannot be created, or a final component is empty, ".",
// "..", or nothing but dots and spaces (nothing is written for it); -24 a file cannot be written
// completely; -14 an entry no longer decompresses; -7 out of memory.
// |names|: NameForm::kHostCodePage (the plug-in) also replaces each character that the host's
// ANSI code page does not hold exactly with '_' (platform::FitHostCodePage).
[[nodiscard]] Status WritePackageFiles(AttachmentPackage* package, const char* destFolder,
                                       MessageEnvelope* envelope, int32_t trace,
                                       EntrySink* sink = nullptr, NameForm names = NameForm::kUnicode);

// ExtractedFileName writes into |out| (kExtractedNameArea bytes) the name under which
// WritePackageFiles writes an entry named |name| (stored in Windows-1252) when |claimed| holds
// the names written before it in the same call, and claims it: the final component in UTF-8,
// made portable (and held to the host's code page for NameForm::kHostCodePage), at most 60
// characters. Status: 0; -13 the name names no file; -7 out of memory.
// With |taken|, a name it says the folder holds is numbered as a claimed one is.
[[nodiscard]] Status ExtractedFileName(char* out, const char* name, ClaimedNames* claimed,
                                       NameForm names = NameForm::kUnicode, const NameTaken* taken = nullptr);

// ExtractedName writes into |out| (kExtractedNameMax + 1 bytes) the file name under which
// WritePackageFiles writes an entry named |name|: the text after the last '\', '/' or ':' of the
// name's first 60 characters. An empty result, ".", or ".." is refused by WritePackageFiles.
void ExtractedName(char* out, const char* name);

// EntryNameForPackage writes into |name| (kBaseNameCapacity bytes) the name under which the
// file at |path| (UTF-8) is stored in a package: its BaseFileName in Windows-1252, the
// packages' character set, so that peers on Windows read it as it was. kStatusFailure for a
// name that is not UTF-8 or holds a character Windows-1252 cannot hold (nothing is guessed);
// |*problem| (when given) is then the byte offset of that character in the base name.
[[nodiscard]] Status EntryNameForPackage(const char* path, char* name, size_t* problem = nullptr);

// BaseFileName writes into |name| (kBaseNameCapacity bytes) the text of |path| after its last
// path separator of this platform ('/' on POSIX, '\' on Windows), a separator in the very first
// position not counting; a path without one, or ending with one, is taken whole. At most 511
// characters are kept.
void BaseFileName(char* name, const char* path);

}  // namespace korvalin
