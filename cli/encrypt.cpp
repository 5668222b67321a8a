// korvalin encrypt / decrypt: message texts under the master and user keys of a key folder.
// Text is UTF-8 at the command's edge and the host's Windows-1252 with CR LF inside, unless
// --raw asks for the host's bytes on both sides.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/package_format.h"
#include "cli/commands.h"
#include "cli/io/output.h"
#include "cli/text.h"
#include "engine/armour.h"
#include "engine/envelope.h"
#include "engine/key_format.h"
#include "engine/message.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"
#include "platform/file_io.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/secure_memory.h"

namespace korvalin::cli {

namespace {

std::string KeyFilePath(const std::string& keys, const std::string& name, int32_t extension) {
  return keys + kKeySubfolder + platform::kPathSeparatorText + name + "." +
         std::to_string(extension);
}

// IsFile: a key file is there, a regular file that opens (a pipe there is not waited on).
bool IsFile(const std::string& path) {
  std::FILE* f = platform::OpenRegularFile(path.c_str(), "rb", false);
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// OwnedText releases a driver's text on every return path.
struct OwnedText {
  char* text = nullptr;
  ~OwnedText() { ReleaseMessageText(&text); }
  std::string_view view() const {
    return text != nullptr ? std::string_view(text) : std::string_view();
  }
};

// MissingKeyOfMessage names the key file that a message's block header asks for and the key
// folder lacks (see MissingKeyOfBlock).
std::string MissingKeyOfMessage(std::string_view text, const std::string& keys) {
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  Attached<ArmorCodec> codec;
  if (CreateAttached(&envelope, &codec) != kStatusOk) return {};
  EnvelopeBuffer outer(&envelope);
  if (codec->Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), outer.out_data(),
                    outer.out_size()) != kStatusOk) {
    return {};
  }
  return MissingKeyOfBlock(outer.data(), outer.size(), keys, "the message");
}

// WrongKeysOfMessage is KeysDoNotOpen for the block of a message's armour.
bool WrongKeysOfMessage(std::string_view text, const std::string& keys) {
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  Attached<ArmorCodec> codec;
  if (CreateAttached(&envelope, &codec) != kStatusOk) return false;
  EnvelopeBuffer outer(&envelope);
  if (codec->Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), outer.out_data(),
                    outer.out_size()) != kStatusOk) {
    return false;
  }
  return KeysDoNotOpen(outer.data(), outer.size(), keys, false);
}

// HostField converts one field given on the command line; false with the error printed.
bool HostField(const char* option, const std::string& value, bool raw, std::string* host,
               int* rc) {
  std::string error;
  if (raw) {
    if (HostBytesOfArgument(value, host, &error)) return true;
    *rc = Refuse("encrypt", std::string(option) + ": " + error + "; nothing was encrypted",
                 kStatusFailure);
    return false;
  }
  if (!HostTextFromUtf8(value, host, &error)) {
    *rc = Refuse("encrypt", std::string(option) + ": " + error + "; nothing was encrypted",
                 kStatusFailure);
    return false;
  }
  return true;
}

struct EncryptOptions {
  std::string folder, user, input = "-", output = "-", to, cc, bcc, param;
  bool raw = false, force = false;
};

// CheckTransferable refuses, once |message| is in the host's form, what the recipient would
// receive cut or shifted, and warns about each character that the transfer carries changed.
// False with the error printed and *rc set.
bool CheckTransferable(std::string_view message, const std::string& from, const EncryptOptions& o,
                       int* rc) {
  for (const std::string& change : TransferChanges(message)) {
    Print(stderr, "korvalin encrypt: warning: %s, %s: the message transfer carries it changed\n",
                 from.c_str(), change.c_str());
  }
  // The recipient finds the destinations by these markers and commas, which nothing
  // escapes: a message or field holding them would arrive cut or shifted.
  if (message.find(kDestBegin) != std::string_view::npos) {
    *rc = Refuse("encrypt", "the message in " + from + " holds the marker " +
                                std::string(kDestBegin) + ", where the recipient would cut it",
                 kStatusFailure);
    return false;
  }
  for (const auto& [option, value] : {std::pair<const char*, const std::string*>{"--to", &o.to},
                                      {"--cc", &o.cc}, {"--bcc", &o.bcc}}) {
    if (value->find(',') != std::string::npos || value->find('#') != std::string::npos) {
      *rc = Refuse("encrypt", std::string(option) +
                                  " holds a ',' or '#', which would move the recipient's "
                                  "fields; separate addresses with ';'",
                   kStatusFailure);
      return false;
    }
  }
  return true;
}

// HostMessage gives the message of |in| in the host's form: as it is with --raw, else converted
// from UTF-8 into *host and checked for the transfer. False with the error printed and *rc set.
bool HostMessage(const MappedInput& in, const std::string& from, const EncryptOptions& o,
                 std::string* host, std::string_view* message, int* rc) {
  // The message is a NUL-terminated text: a NUL byte would silently cut it short.
  if (in.size() != 0 && std::memchr(in.data(), 0, in.size()) != nullptr) {
    *rc = Refuse("encrypt", "the message in " + from + " holds a NUL byte", kStatusFailure);
    return false;
  }
  *message = std::string_view(reinterpret_cast<const char*>(in.data()), in.size());
  if (o.raw) return true;
  std::string error;
  if (!HostTextFromUtf8(*message, host, &error)) {
    *rc = Refuse("encrypt", from + ", " + error + "; nothing was encrypted", kStatusFailure);
    return false;
  }
  *message = *host;
  return CheckTransferable(*message, from, o, rc);
}

// The destinations and the parameter in the host's form.
struct HostFields {
  std::string to, cc, bcc, param;
};

// EncryptToOutput encrypts the host's |message| with the fields into the output of |o|, and
// reports the run's key use and failures; returns the exit status.
int EncryptToOutput(std::string_view message, const HostFields& fields, const EncryptOptions& o) {
  std::string error;
  if (!OutputIsFree(o.output, o.force, &error)) return Refuse("encrypt", error, kStatusCannotCreate);
  // The armour of the two layers' blocks takes four characters for every three bytes at least:
  // a disk without that room is refused before a key byte is spent.
  const uint64_t least = (static_cast<uint64_t>(message.size()) + 2 * kKeyHeaderSize) * 4 / 3;
  if (!RoomFor(o.output, least, &error)) {
    return Refuse("encrypt", error + "; nothing was encrypted", kStatusCannotCreate);
  }
  // The text goes out in pieces as the armour is made; a file is only in place at Commit.
  StreamedOutput out;
  if (!out.Open(o.output, &error)) return Refuse("encrypt", error, kStatusCannotCreate);
  const std::string keys = platform::FolderPrefix(o.folder);
  KeyUseReport keyUse;
  bool written = true;
  const Status status =
      EncryptMessageTo(message, o.user, keys, fields.to, fields.cc, fields.bcc, fields.param, &keyUse,
                       [&out, &written](const uint8_t* text, size_t n) {
                         return written = out.Write(text, n);
                       });
  if (!written) {
    (void)out.Commit(o.force, &error);
    return Refuse("encrypt", error, kStatusCannotCreate);
  }
  if (ExplainKeyShortage("encrypt", "this message", keyUse, status)) return kExitFailure;
  if (status == kStatusMissingFile) {
    const std::string missing = MissingKeyOfTheYear(keys, o.user);
    if (!missing.empty()) return Refuse("encrypt", missing, status);
  }
  if (status != kStatusOk) {
    return Fail("encrypt", "cannot encrypt with the keys of " + keys + " for " + o.user, status);
  }
  WarnUsedUp("encrypt", keyUse);
  if (!out.Commit(o.force, &error)) return Refuse("encrypt", error, kStatusCannotCreate);
  return kExitOk;
}

int RunEncrypt(const EncryptOptions& o) {
  std::string error;
  if (!CheckKeyFolder(o.folder, &error)) return Refuse("encrypt", error, kStatusMissingFile);
  MappedInput in;
  Status refused = kStatusMissingFile;
  if (!OpenInput(o.input, &in, &error, &refused)) return Refuse("encrypt", error, refused);
  std::string host;  // the message in the host's form, unless it comes so (--raw)
  platform::WipedOnExit wipeHost(&host);
  std::string_view message;
  int rc = kExitFailure;
  if (!HostMessage(in, InputName(o.input), o, &host, &message, &rc)) return rc;
  HostFields fields;
  if (!HostField("--to", o.to, o.raw, &fields.to, &rc) ||
      !HostField("--cc", o.cc, o.raw, &fields.cc, &rc) ||
      !HostField("--bcc", o.bcc, o.raw, &fields.bcc, &rc) ||
      !HostField("--param", o.param, o.raw, &fields.param, &rc)) {
    return rc;
  }
  return EncryptToOutput(message, fields, o);
}

void AddEncrypt(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("encrypt", "encrypt a message for its recipients");
  auto o = std::make_shared<EncryptOptions>();
  sub->add_option("keyfolder", o->folder, "the key folder, holding Clefs/")->required();
  sub->add_option("user", o->user, "the user whose key encrypts the outer layer")->required();
  sub->add_option("input", o->input, "the message file, - for standard input (default)");
  sub->add_option("-o,--output", o->output, "the encrypted text, - for standard output (default)");
  sub->add_option("--to", o->to, "the To field carried inside the message");
  sub->add_option("--cc", o->cc, "the Cc field");
  sub->add_option("--bcc", o->bcc, "the Bcc field");
  sub->add_option("--param", o->param, "a text carried after the destinations");
  sub->add_flag("--raw", o->raw,
                "the message and the fields are the host's bytes (Windows-1252, CR LF), taken as "
                "they are; by default they are UTF-8 with LF or CR LF line ends");
  sub->add_flag("-f,--force", o->force, "replace an existing output file");
  sub->callback([action, o] {
    *action = [o]() -> int { return RunEncrypt(*o); };
  });
}

// The decrypted text is read with this system's line ends: the host's CR LF stay on Windows.
constexpr bool kKeepCrLf = platform::kTextLineEnd == "\r\n";

// Headers gives the destinations and the parameter of a tail as header lines, in UTF-8, and a
// line end after them (this system's). They are part of the decrypted text: |lines| is sized for the most they
// can be before it is filled (never outgrown and left behind), and each converted field is
// wiped once appended.
std::string Headers(std::string_view tail) {
  std::string lines;
  lines.reserve(3 * tail.size() + 64);
  if (tail.substr(0, std::strlen(kDestBegin)) != kDestBegin) {
    lines += platform::kTextLineEnd;
    return lines;
  }
  std::string_view rest = tail.substr(std::strlen(kDestBegin));
  const size_t end = rest.find(kDestEnd);
  const std::string_view block = rest.substr(0, end);
  const std::string_view param =
      end == std::string_view::npos ? std::string_view() : rest.substr(end + std::strlen(kDestEnd));
  const auto line = [&lines](const char* name, std::string_view value) {
    if (value.empty()) return;
    lines += name;
    lines += ": ";
    std::string converted = Utf8FromHostText(value);
    lines += converted;
    platform::WipeContainer(&converted);
    lines += platform::kTextLineEnd;
  };
  const size_t first = block.find(',');
  const size_t second = first == std::string_view::npos ? first : block.find(',', first + 1);
  if (second != std::string_view::npos && block.find(',', second + 1) == std::string_view::npos) {
    line("To", block.substr(0, first));
    line("Cc", block.substr(first + 1, second - first - 1));
    line("Bcc", block.substr(second + 1));
  } else {
    // More (or fewer) commas than the three fields leave: which belong to which field cannot
    // be told, so the destinations are shown as one.
    line("Destinations", block);
  }
  line("Param", param);
  lines += platform::kTextLineEnd;
  return lines;
}

struct DecryptOptions {
  std::string folder, input = "-", output = "-", tail;
  bool raw = false, headers = false, force = false;
};

// HeldBody keeps the converted body in a temporary file while the header lines, which come from
// the tail at the end of the message, are not known yet.
class HeldBody {
 public:
  ~HeldBody() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool Open(std::string* error) {
    if (!staging_.TemporaryFile("body", &path_, error)) return false;
    file_ = platform::OpenUnbufferedFile(path_.c_str(), "wb");
    return file_ != nullptr;
  }
  bool active() const { return file_ != nullptr; }
  bool Write(const std::string& bytes) {
    ok_ = ok_ && std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    return ok_;
  }
  // Close ends the file; when |send|, the header lines of |tail| and then the body go to |out|.
  // False when the temporary file could not be written or read back.
  bool Close(bool send, std::string_view tail, StreamedOutput* out, bool* written) {
    ok_ = std::fclose(file_) == 0 && ok_;
    file_ = nullptr;
    *written = *written && ok_;
    if (ok_ && send && *written) {
      std::string lines = Headers(tail);
      *written = out->Write(lines.data(), lines.size());
      platform::WipeContainer(&lines);
      ok_ = ReadChunks(path_, [&](const unsigned char* bytes, size_t n) {
        *written = *written && out->Write(bytes, n);
      });
    }
    return ok_;
  }

 private:
  Staging staging_;
  std::string path_;
  std::FILE* file_ = nullptr;
  bool ok_ = true;
};

// DecryptFailure gives the exit for a decryption that ended with |status| (not 0).
int DecryptFailure(Status status, std::string_view text, const std::string& from,
                   const std::string& keys) {
  if (status == kStatusMissingFile || status == kStatusNoBlockKey) {
    const std::string missing = MissingKeyOfMessage(text, keys);
    if (!missing.empty()) return Refuse("decrypt", missing, status);
  }
  if (status == kStatusNoArmour) {
    return Refuse("decrypt", "no encrypted message (no #BINASCII1# block) in " + from, status);
  }
  if (status == kStatusCheckMismatch) {
    return Refuse("decrypt", "the encrypted message in " + from + " is damaged (its check value differs)",
                  status);
  }
  if (status != kStatusNoMemory && WrongKeysOfMessage(text, keys)) {
    return Refuse("decrypt", KeysDoNotOpenWords(from), status);
  }
  return Fail("decrypt", "cannot decrypt " + from + " with the keys of " + keys, status);
}

int RunDecrypt(const DecryptOptions& o) {
  std::string error;
  if (!CheckKeyFolder(o.folder, &error)) return Refuse("decrypt", error, kStatusMissingFile);
  MappedInput in;
  Status refused = kStatusMissingFile;
  if (!OpenInput(o.input, &in, &error, &refused)) return Refuse("decrypt", error, refused);
  // The message is a text: it ends at a NUL byte, as the host's text would.
  std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  text = text.substr(0, text.find('\0'));
  // The body goes out in pieces as it is decrypted, into a staged file (standard output is
  // held back too) that is only in place at Commit, once the check value has matched.
  StreamedOutput out;
  if (!out.Open(o.output, &error, true)) return Refuse("decrypt", error, kStatusCannotCreate);
  OwnedText tail;
  const std::string keys = platform::FolderPrefix(o.folder);
  HeldBody held;
  if (!o.raw && o.headers && !held.Open(&error)) {
    if (error.empty()) error = "cannot write a temporary file for the body";
    return Refuse("decrypt", error, kStatusCannotCreate);
  }
  bool written = true;
  std::string shown;  // the text of each piece in turn, in one buffer wiped when it goes
  platform::WipedOnExit wipeShown(&shown);
  const auto put = [&](const uint8_t* piece, size_t n) {
    if (o.raw) return written = written && out.Write(piece, n);
    Utf8FromHostTextInto(std::string_view(reinterpret_cast<const char*>(piece), n), &shown,
                         kKeepCrLf);
    if (held.active()) return written = held.Write(shown);
    return written = written && out.Write(shown.data(), shown.size());
  };
  const Status status = DecryptMessageStreamed(text, keys.c_str(), put, &tail.text);
  if (held.active() && !held.Close(status == kStatusOk, tail.view(), &out, &written)) {
    return Refuse("decrypt", "cannot write a temporary file for the body; nothing was written",
                  kStatusCannotCreate);
  }
  if (!written) {
    (void)out.Commit(o.force, &error);
    return Refuse("decrypt", error, kStatusCannotCreate);
  }
  if (status != kStatusOk) return DecryptFailure(status, text, InputName(o.input), keys);
  if (!out.Commit(o.force, &error)) return Refuse("decrypt", error, kStatusCannotCreate);
  if (!o.tail.empty() &&
      !WriteOutput(o.tail, tail.view().data(), tail.view().size(), o.force, &error)) {
    return Refuse("decrypt", error, kStatusCannotCreate);
  }
  return kExitOk;
}

void AddDecrypt(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("decrypt", "decrypt a message: its body, and optionally its tail");
  auto o = std::make_shared<DecryptOptions>();
  sub->add_option("keyfolder", o->folder, "the key folder, holding Clefs/")->required();
  sub->add_option("input", o->input, "the encrypted text, - for standard input (default)");
  sub->add_option("-o,--output", o->output, "the message body, - for standard output (default)");
  sub->add_option("--tail", o->tail,
                  "write the destinations block and the parameter, the host's bytes as they "
                  "are, to this file (- for standard output)");
  auto* raw = sub->add_flag("--raw", o->raw,
                            "the body as the host receives it (Windows-1252, CR LF); by default "
                            "UTF-8 with the system's line ends (LF; CR LF on Windows)");
  sub->add_flag("--headers", o->headers,
                "put To:, Cc:, Bcc: and Param: lines (those present), then an empty line, before "
                "the body")
      ->excludes(raw);
  sub->add_flag("-f,--force", o->force, "replace existing output files");
  sub->callback([action, o] { *action = [o]() -> int { return RunDecrypt(*o); }; });
}

}  // namespace

std::string NotAKeyFile(const std::string& path) {
  // Asked of the one open that key files go through, links followed as it follows them.
  errno = 0;
  std::FILE* f = platform::OpenRegularFile(path.c_str(), "rb", false);
  if (f != nullptr) {
    std::fclose(f);
    return {};
  }
  if (errno == EISDIR) return path + " is a folder, not a key file";
  if (errno == ENXIO) {
    return "the key file " + path + " is no regular file (a pipe or a device): it is not read";
  }
  return {};
}

std::string MissingKeyOfTheYear(const std::string& keys, const std::string& user) {
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  char year[20];
  envelope.YearText(year, sizeof year);
  if (!KeyNameIsSafe(user)) {
    return "the user name \"" + user + "\" cannot name a key file ('/', '\\', ':', \"..\" or a "
           "control character)";
  }
  const std::string folder = keys + kKeySubfolder;
  for (const std::string& name : {std::string(kMasterKeyName), user}) {
    const std::string path = keys + kKeySubfolder + platform::kPathSeparatorText + name + "." + year;
    if (!IsFile(path)) {
      const std::string what = NotAKeyFile(path);
      if (!what.empty()) return what;
      return "no key file " + path + " for " +
             (name == kMasterKeyName ? std::string("the master key") : "the user \"" + name + "\"") +
             " of this year (keys of this year end in ." + year + ")";
    }
  }
  return {};
}

std::string MissingKeyOfBlock(const uint8_t* bytes, size_t size, const std::string& keys,
                              const std::string& what) {
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  (void)envelope.SetKeyFolder(keys.c_str());
  Attached<PadCipher> cipher;
  if (CreateAttached(&envelope, &cipher) != kStatusOk) return {};
  const uint8_t* block = bytes;
  size_t length = size;
  EnvelopeBuffer inner(&envelope);
  for (int layer = 0; layer < 2; ++layer) {
    if (length < kKeyHeaderSize) return {};
    const KeyHeader header = KeyHeaderFromFile(block);
    const int32_t nameLength = ClampedLength(header.keyNameLength, kPathNameMax);
    const std::string name(reinterpret_cast<const char*>(header.keyName),
                           static_cast<size_t>(std::min<int32_t>(nameLength, kKeyTextFieldSize)));
    if (!KeyNameIsSafe(name)) {
      return what + " names the key \"" + name + "\", which cannot name a key file";
    }
    const std::string path = KeyFilePath(keys, name, YearExtension(header.year));
    if (!IsFile(path)) {
      const std::string notKey = NotAKeyFile(path);
      if (!notKey.empty()) return notKey;
      return "no key file " + path + " for the key named \"" + name + "\" in " + what;
    }
    if (layer == 1) break;
    if (cipher->Decrypt(block, length, inner.out_data(), inner.out_size()) != kStatusOk) return {};
    block = inner.data();
    length = inner.size();
  }
  return {};
}

namespace {

// SameKey is true when a block's header and a key file's header describe one key: every field
// but the position and the use count, which each encryption moves.
bool SameKey(const uint8_t* block, const uint8_t* file) {
  return std::memcmp(block, file, kOffsetKeyPosition) == 0 &&
         std::memcmp(block + kOffsetUseCount + 4, file + kOffsetUseCount + 4,
                     kKeyHeaderSize - kOffsetUseCount - 4) == 0;
}

bool ReadKeyFileHeader(const std::string& path, uint8_t* header) {
  std::FILE* f = platform::OpenFile(path.c_str(), "rb");
  if (f == nullptr) return false;
  const bool read = std::fread(header, 1, kKeyHeaderSize, f) == kKeyHeaderSize;
  std::fclose(f);
  return read;
}

}  // namespace

bool KeysDoNotOpen(const uint8_t* bytes, size_t size, const std::string& keys, bool package) {
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  (void)envelope.SetKeyFolder(keys.c_str());
  Attached<PadCipher> cipher;
  if (CreateAttached(&envelope, &cipher) != kStatusOk) return false;
  const uint8_t* block = bytes;
  size_t length = size;
  EnvelopeBuffer layers[2] = {EnvelopeBuffer(&envelope), EnvelopeBuffer(&envelope)};
  for (int layer = 0; layer < 2; ++layer) {
    // Past the outer layer, a header that is no key header is the outer key's noise.
    if (length < kKeyHeaderSize) return layer == 1;
    const KeyHeader header = KeyHeaderFromFile(block);
    if (header.version != kKeyVersion) return layer == 1;
    const int32_t nameLength = ClampedLength(header.keyNameLength, kPathNameMax);
    const std::string name(reinterpret_cast<const char*>(header.keyName),
                           static_cast<size_t>(std::min<int32_t>(nameLength, kKeyTextFieldSize)));
    if (!KeyNameIsSafe(name)) return false;
    uint8_t fileHeader[kKeyHeaderSize];
    if (!ReadKeyFileHeader(KeyFilePath(keys, name, YearExtension(header.year)), fileHeader)) {
      return false;  // missing or unreadable: said by the missing key's words
    }
    if (!SameKey(block, fileHeader)) return true;
    if (cipher->Decrypt(block, length, layers[layer].out_data(), layers[layer].out_size()) !=
        kStatusOk) {
      return layer == 1;
    }
    block = layers[layer].data();
    length = layers[layer].size();
  }
  // Both layers opened: a package starts with its magic within its first bytes.
  if (!package) return false;
  const size_t search = std::min(length, kPackageMagicSearch + kPackageMagicSize);
  return std::search(block, block + search, kPackageMagic, kPackageMagic + kPackageMagicSize) ==
         block + search;
}

std::string KeysDoNotOpenWords(const std::string& what) {
  return "these keys do not open " + what + ": it was made with other keys, or it is damaged";
}

void AddMessageCommands(CLI::App& app, Action* action) {
  AddEncrypt(app, action);
  AddDecrypt(app, action);
}

}  // namespace korvalin::cli
