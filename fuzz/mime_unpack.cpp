// MimeUnpacker::UnpackMail of any mail into three folders, through a writer that keeps nothing:
// every file lands directly in one of the folders under a name of its own (no separator, not
// "." or ".."), no name repeats within a call, and the status is 0, -1 or -3. The first byte
// chooses folder or file mode, whether the three folders are one, and whether the text body is
// written in UTF-8 (which it then must be) or in the host's bytes.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/file_names.h"
#include "base/utf8.h"
#include "fuzz/fuzz_support.h"
#include "mail/mime_unpacker.h"
#include "platform/charset_convert.h"

using namespace korvalin;

namespace {

constexpr std::string_view kFolders[] = {"/korvalin-fuzz/a/b/mail/", "/korvalin-fuzz/a/b/html/",
                                         "/korvalin-fuzz/a/b/pj/"};
constexpr size_t kMaxFiles = 4096;

class CheckingWriter final : public PartWriter {
 public:
  // |textFolder|: where the text body goes, alone (empty: shared with the attachments, where an
  // S/MIME object may be named corps.txt); its corps.txt is that body.
  void Reset(bool fileMode, bool utf8, std::string_view textFolder) {
    fileMode_ = fileMode;
    utf8_ = utf8;
    textFolder_ = textFolder;
    count_ = 0;
    used_ = 0;
  }
  platform::WriteResult WriteWhole(const char* path, const uint8_t* bytes, size_t count) override {
    const std::string_view p(path);
    if (bytes == nullptr && count > 0) fuzzing::Die("no bytes");
    if (fileMode_) {
      bool known = false;
      for (std::string_view f : kFolders) known = known || p == f.substr(0, f.size() - 1);
      if (!known) fuzzing::Die("file mode wrote elsewhere: " + std::string(p));
      return platform::WriteResult::kWritten;
    }
    std::string_view name;
    for (std::string_view f : kFolders) {
      if (p.size() > f.size() && p.substr(0, f.size()) == f) name = p.substr(f.size());
    }
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
      fuzzing::Die("written outside the folders: " + std::string(p));
    }
    for (unsigned char c : name) {
      if (c < 0x20 || c == 0x7F) fuzzing::Die("control byte in a name");
    }
    if (!korvalin::platform::IsValidUtf8(name)) fuzzing::Die("a name that is not UTF-8");
    for (size_t i = 0; i < name.size();) {
      uint32_t c = 0;
      i += DecodeUtf8(name, i, &c);
      if (!IsPortableCharacter(c)) fuzzing::Die("a character the portable rules replace in a name");
    }
    if (name.find("\xC2\x80") != std::string_view::npos) fuzzing::Die("a C1 control in a name");
    if (name.back() == '.' || name.back() == ' ') fuzzing::Die("name ends with a dot or a blank");
    if (utf8_ && !textFolder_.empty() && name == "corps.txt" && p.substr(0, p.size() - name.size()) == textFolder_ &&
        !korvalin::platform::IsValidUtf8({reinterpret_cast<const char*>(bytes), count})) {
      fuzzing::Die("a text body that is not UTF-8");
    }
    // The body files may be written more than once only as the same fixed name; every other
    // path is new within the call.
    for (size_t i = 0; i < count_; ++i) {
      if (std::string_view(text_ + offsets_[i], lengths_[i]) == p) fuzzing::Die("a path written twice: " + std::string(p));
    }
    if (count_ < kMaxFiles && used_ + p.size() <= sizeof text_) {
      std::memcpy(text_ + used_, p.data(), p.size());
      offsets_[count_] = used_;
      lengths_[count_++] = p.size();
      used_ += p.size();
    }
    return platform::WriteResult::kWritten;
  }

 private:
  bool fileMode_ = false;
  bool utf8_ = false;
  std::string_view textFolder_;
  size_t count_ = 0;
  size_t used_ = 0;
  size_t offsets_[kMaxFiles];
  size_t lengths_[kMaxFiles];
  char text_[1 << 20];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CheckingWriter writer;
  const uint8_t mode = size > 0 ? data[0] : 0;
  const bool fileMode = (mode & 1) != 0;
  const bool oneFolder = (mode & 2) != 0;
  const bool utf8 = (mode & 4) != 0;
  auto folder = [&](int i) {
    const std::string_view f = kFolders[oneFolder ? 2 : i];
    return fileMode ? f.substr(0, f.size() - 1) : f;
  };
  writer.Reset(fileMode, utf8, oneFolder ? std::string_view() : folder(0));
  MimeUnpacker unpacker(&writer, utf8 ? TextOutput::kUtf8 : TextOutput::kHost);
  const Status status = unpacker.UnpackMail(std::string_view(reinterpret_cast<const char*>(data), size),
                                            folder(0), folder(1), folder(2), fileMode ? 1 : 0);
  if (status != kStatusOk && status != kStatusFailure && status != kStatusCheckMismatch) {
    fuzzing::Die("unexpected status");
  }
  return 0;
}
