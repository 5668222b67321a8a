// Attachment encryption and extraction: files -> package -> double block -> one ".koz" file, and
// back into a destination folder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "attachments/package.h"
#include "engine/envelope.h"
#include "engine/key_use.h"
#include "base/status.h"

namespace korvalin {

// Limits of the attachment operations.
inline constexpr char kFileListSeparator = '|';
inline constexpr size_t kBaseNameCapacity = 512;           // BaseFileName: 511 characters + NUL
inline constexpr size_t kExtractedNameMax = 60;            // extracted names are cut to this
inline constexpr int64_t kEncryptedAttachmentLimit = 20000000;  // sources must be smaller

// EncryptAttachments reads every file of |fileList| (paths separated by '|', nothing around
// them), packs them in list order under their BaseFileName (mode |format|: 2 compresses with
// LZO; title |userName|; comment |fieldTo|, cut to their fields), encrypts the package for
// |userName| with the keys of |keyFolder| (crypterbinaireMem2) and writes the double block into
// |targetFile| (created, or emptied). An empty list makes a package with no entries. Each listed
// file must open for reading and writing. The key files advance only once every file is packed;
// on a failure before that the target is not touched, and a target that cannot be written
// completely is left as it was (an existing one whole, none made). |trace| non-zero prints the diagnostic lines.
// A key with fewer bytes left than the package needs refuses it (-8) before any key byte is used
// and before the target is touched; |report|, when not null, receives what each key pass needed
// and had left (crypterbinaireMem2).
// Status: 0; -43 a listed file cannot be opened (missing, read-only, an empty name, a path over
// 255 characters) or a key is missing; -23 a listed file cannot be read completely; -7 out of
// memory, more than 1,000 files; -14, -15 compression; -13 the target cannot be created or
// written completely; the other statuses of crypterbinaireMem2.
// REQUIRES: every text non-null and NUL-terminated.
[[nodiscard]] Status EncryptAttachments(const char* fileList, const char* targetFile,
                                        const char* userName, const char* keyFolder,
                                        const char* fieldTo, int32_t format, int32_t trace,
                                        KeyUseReport* report = nullptr);

// ExtractAttachments reads the encrypted package |sourceFile| (it must open for reading and
// writing and be smaller than 20,000,000 bytes), removes both layers with the keys of
// |keyFolder|, loads the package and writes its files into |destFolder| (WritePackageFiles).
// Nothing is written unless the whole package decrypts and loads.
// Status: 0; -43 the source cannot be opened; -53 it is 20,000,000 bytes or larger; -23 it
// cannot be read completely, or the package's names or data run past its end; -73 the package
// holds no entries (or the decrypted bytes are no package); -14, -15 decompression; the
// statuses of decrypterbinaireMem2 and of WritePackageFiles.
[[nodiscard]] Status ExtractAttachments(const char* sourceFile, const char* destFolder,
                                        const char* keyFolder, int32_t trace);

// WritePackageFiles writes every entry of a loaded package, in order, as destFolder + its name:
// the name is first cut to 60 characters (in the package too), then only its final component
// (after the last '\', '/' or ':') is used, so every file lands directly in |destFolder|. An
// existing file of that name is replaced once the new one is complete. The first failure stops;
// files written before it stay, and a file that could not be written completely leaves nothing
// behind (an existing file of that name stays whole).
// Status: 0; -73 no entries; -13 a file cannot be created, or a final component is empty, "."
// or ".." (nothing is written for it); -24 a file cannot be written completely; -7 out of memory.
[[nodiscard]] Status WritePackageFiles(AttachmentPackage* package, const char* destFolder,
                                       MessageEnvelope* envelope, int32_t trace);

// ExtractedName writes into |out| (kExtractedNameMax + 1 bytes) the file name under which
// WritePackageFiles writes an entry named |name|: the text after the last '\', '/' or ':' of the
// name's first 60 characters. An empty result, ".", or ".." is refused by WritePackageFiles.
void ExtractedName(char* out, const char* name);

// BaseFileName writes into |name| (kBaseNameCapacity bytes) the text of |path| after its last
// path separator of this platform ('/' on POSIX, '\' on Windows), a separator in the very first
// position not counting; a path without one, or ending with one, is taken whole. At most 511
// characters are kept.
void BaseFileName(char* name, const char* path);

}  // namespace korvalin
