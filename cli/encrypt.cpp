// korvalin encrypt / decrypt: message texts under the master and user keys of a key folder.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/io.h"
#include "engine/message.h"
#include "platform/path.h"

namespace korvalin::cli {

namespace {

// KeyFolderPrefix makes the folder argument a prefix that ends with a separator; an empty folder
// stays empty (the current folder), so that it never turns into the root folder.
std::string KeyFolderPrefix(const std::string& folder) {
  if (folder.empty()) return folder;
  const char last = folder.back();
  if (last == platform::kPathSeparator || last == '/') return folder;
  return folder + platform::kPathSeparatorText;
}

// OwnedText releases a driver's text on every return path.
struct OwnedText {
  char* text = nullptr;
  ~OwnedText() { ReleaseMessageText(&text); }
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(text); }
  size_t size() const { return text != nullptr ? std::strlen(text) : 0; }
};

void AddEncrypt(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("encrypt", "encrypt a message for its recipients");
  auto folder = std::make_shared<std::string>();
  auto user = std::make_shared<std::string>();
  auto input = std::make_shared<std::string>("-");
  auto output = std::make_shared<std::string>("-");
  auto to = std::make_shared<std::string>();
  auto cc = std::make_shared<std::string>();
  auto bcc = std::make_shared<std::string>();
  auto param = std::make_shared<std::string>();
  sub->add_option("keyfolder", *folder, "the key folder, holding Clefs/")->required();
  sub->add_option("user", *user, "the user whose key encrypts the outer layer")->required();
  sub->add_option("input", *input, "the message file, - for standard input (default)");
  sub->add_option("-o,--output", *output, "the encrypted text, - for standard output (default)");
  sub->add_option("--to", *to, "the To field carried inside the message");
  sub->add_option("--cc", *cc, "the Cc field");
  sub->add_option("--bcc", *bcc, "the Bcc field");
  sub->add_option("--param", *param, "a text carried after the destinations");
  sub->callback([=] {
    *action = [=]() -> int {
      std::vector<unsigned char> message;
      if (!ReadAll(*input, &message)) return Fail("encrypt", "cannot read " + *input, kStatusMissingFile);
      // The message is a NUL-terminated text: a NUL byte would silently cut it short.
      if (std::memchr(message.data(), 0, message.size()) != nullptr) {
        const std::string from = *input == "-" ? std::string("standard input") : *input;
        return Fail("encrypt", "the message in " + from + " holds a NUL byte", kStatusFailure);
      }
      message.push_back(0);
      OwnedText out;
      const std::string keys = KeyFolderPrefix(*folder);
      KeyUseReport keyUse;
      const Status status =
          EncryptMessage(reinterpret_cast<const char*>(message.data()), &out.text, user->c_str(),
                         keys.c_str(), to->c_str(), cc->c_str(), bcc->c_str(), param->c_str(),
                         &keyUse);
      if (ExplainKeyShortage("encrypt", "this message", keyUse, status)) return kExitFailure;
      if (status != kStatusOk) {
        return Fail("encrypt", "cannot encrypt with the keys of " + keys + " for " + *user, status);
      }
      WarnUsedUp("encrypt", keyUse);
      if (!WriteAll(*output, out.bytes(), out.size())) {
        return Fail("encrypt", "cannot write " + *output, kStatusCannotCreate);
      }
      return kExitOk;
    };
  });
}

void AddDecrypt(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("decrypt", "decrypt a message: its body, and optionally its tail");
  auto folder = std::make_shared<std::string>();
  auto input = std::make_shared<std::string>("-");
  auto output = std::make_shared<std::string>("-");
  auto tailFile = std::make_shared<std::string>();
  sub->add_option("keyfolder", *folder, "the key folder, holding Clefs/")->required();
  sub->add_option("input", *input, "the encrypted text, - for standard input (default)");
  sub->add_option("-o,--output", *output, "the message body, - for standard output (default)");
  sub->add_option("--tail", *tailFile,
                  "write the destinations block and the parameter to this file");
  sub->callback([=] {
    *action = [=]() -> int {
      std::vector<unsigned char> text;
      if (!ReadAll(*input, &text)) return Fail("decrypt", "cannot read " + *input, kStatusMissingFile);
      text.push_back(0);
      OwnedText body;
      OwnedText tail;
      const std::string keys = KeyFolderPrefix(*folder);
      const Status status = DecryptMessage(reinterpret_cast<const char*>(text.data()), &body.text,
                                           keys.c_str(), &tail.text);
      if (status != kStatusOk) {
        return Fail("decrypt", "cannot decrypt " + *input + " with the keys of " + keys, status);
      }
      if (!WriteAll(*output, body.bytes(), body.size())) {
        return Fail("decrypt", "cannot write " + *output, kStatusCannotCreate);
      }
      if (!tailFile->empty() && !WriteAll(*tailFile, tail.bytes(), tail.size())) {
        return Fail("decrypt", "cannot write " + *tailFile, kStatusCannotCreate);
      }
      return kExitOk;
    };
  });
}

}  // namespace

void AddMessageCommands(CLI::App& app, Action* action) {
  AddEncrypt(app, action);
  AddDecrypt(app, action);
}

}  // namespace korvalin::cli
