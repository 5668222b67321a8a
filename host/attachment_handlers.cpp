// The three attachment methods: host strings in (paths as UTF-8), one engine call with its trace off, its status out.
#include "attachments/attachments.h"
#include "attachments/translation.h"
#include "host/handlers.h"
#include "host/host_operations.h"

namespace korvalin::host {

namespace {
// Adapts the host's attachment calls to the engine: each handler converts its path arguments into
// HostPath locals, reads any other text directly, and returns the engine's result unchanged.
constexpr int32_t kTraceOff = 0;
}

int32_t RBKorvalinerPJ(HostString filesToCrypt, HostString targetfilename, HostString username,
                       HostString keypath, HostString fieldto, int32_t format) {
  // Named locals, so the pointers from get() outlast the engine call; they are destroyed only
  // after its status has been taken.
  const HostPath files(filesToCrypt), target(targetfilename), keys(keypath);
  return EncryptAttachments(files.get(), target.get(), ReadHostString(username), keys.get(),
                            ReadHostString(fieldto), format, kTraceOff);
}

int32_t RBKorDecrypterPJ(HostString sourceFile, HostString pathDestFiles, HostString path) {
  const HostPath source(sourceFile), destination(pathDestFiles), keys(path);
  // The host lists and opens the files it is given through its ANSI code page.
  return ExtractAttachments(source.get(), destination.get(), keys.get(), kTraceOff, NameForm::kHostCodePage);
}

int32_t RBTranslationPJ(HostString sourceFile, HostString pathDestFile, HostString path,
                        HostString username) {
  const HostPath source(sourceFile), destination(pathDestFile), keys(path);
  return TranslateAttachment(source.get(), destination.get(), keys.get(),
                             ReadHostString(username), kTraceOff);
}

}  // namespace korvalin::host
