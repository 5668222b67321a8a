// The three attachment methods: host strings in, one engine call with its trace off, its status out.
#include "attachments/attachments.h"
#include "attachments/translation.h"
#include "host/handlers.h"
#include "host/host_operations.h"

namespace korvalin::host {

namespace {
constexpr int32_t kTraceOff = 0;
}

int32_t RBKorvalinerPJ(HostString filesToCrypt, HostString targetfilename, HostString username,
                       HostString keypath, HostString fieldto, int32_t format) {
  return EncryptAttachments(ReadHostString(filesToCrypt), ReadHostString(targetfilename),
                            ReadHostString(username), ReadHostString(keypath),
                            ReadHostString(fieldto), format, kTraceOff);
}

int32_t RBKorDecrypterPJ(HostString sourceFile, HostString pathDestFiles, HostString path) {
  return ExtractAttachments(ReadHostString(sourceFile), ReadHostString(pathDestFiles),
                            ReadHostString(path), kTraceOff);
}

int32_t RBTranslationPJ(HostString sourceFile, HostString pathDestFile, HostString path,
                        HostString username) {
  return TranslateAttachment(ReadHostString(sourceFile), ReadHostString(pathDestFile),
                             ReadHostString(path), ReadHostString(username), kTraceOff);
}

}  // namespace korvalin::host
