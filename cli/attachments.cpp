// korvalin attach / extract / translate: attachment files packed, compressed and encrypted into
// one ".koz" file, extracted again, and re-encrypted for another user.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "attachments/attachments.h"
#include "attachments/binary_core.h"
#include "attachments/package.h"
#include "attachments/translation.h"
#include "cli/commands.h"
#include "cli/io.h"
#include "engine/owned.h"
#include "platform/path.h"

namespace korvalin::cli {

namespace {

// FolderPrefix makes a folder argument a prefix that ends with a separator; an empty folder
// stays empty (the current folder), so that it never turns into the root folder.
std::string FolderPrefix(const std::string& folder) {
  if (folder.empty()) return folder;
  const char last = folder.back();
  if (last == platform::kPathSeparator || last == '/') return folder;
  return folder + platform::kPathSeparatorText;
}

// PrintExtracted lists the files that extracting |koz| into |dest| has written, one path a line.
// The package is decrypted once more for its names; decryption never changes a key file.
void PrintExtracted(const std::string& koz, const std::string& dest, const std::string& keys) {
  std::vector<unsigned char> bytes;
  if (!ReadAll(koz, &bytes)) return;
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  EnvelopeBuffer plain(&envelope);
  if (decrypterbinaireMem2(&envelope, bytes.data(), bytes.size(), plain.out_data(),
                           plain.out_size(), keys.c_str(), 0) != kStatusOk) {
    return;
  }
  AttachmentPackage package;
  (void)package.Init(&envelope);
  if (package.Load(plain.data(), plain.size()) != kStatusOk) return;
  for (int32_t i = 0; i < package.GetCount(); ++i) {
    char name[kExtractedNameMax + 1];
    ExtractedName(name, package.GetName(i));
    uint8_t* data = nullptr;
    size_t size = 0;
    (void)package.GetFile(i, &data, &size);
    std::printf("%s%s\t%zu bytes\n", dest.c_str(), name, size);
  }
  (void)package.Release();
}

void AddAttach(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand(
      "attach", "pack files into one encrypted attachment package (.koz) for the sending user");
  auto folder = std::make_shared<std::string>();
  auto user = std::make_shared<std::string>();
  auto files = std::make_shared<std::vector<std::string>>();
  auto target = std::make_shared<std::string>();
  auto to = std::make_shared<std::string>();
  auto lzo = std::make_shared<bool>(false);
  sub->add_option("keyfolder", *folder, "the key folder, holding Clefs/")->required();
  sub->add_option("user", *user, "the sending user, whose key encrypts the outer layer")
      ->required();
  sub->add_option("files", *files,
                  "the files to pack, in order; one argument may also hold a '|'-separated list")
      ->required();
  sub->add_option("-o,--output", *target, "the package file to write")->required();
  sub->add_option("--to", *to, "the recipients, carried as the package's comment");
  sub->add_flag("--lzo", *lzo, "compress every file with LZO");
  sub->callback([=] {
    *action = [=]() -> int {
      std::string list;
      for (const std::string& file : *files) list += (list.empty() ? "" : "|") + file;
      const std::string keys = FolderPrefix(*folder);
      KeyUseReport keyUse;
      const Status status = EncryptAttachments(list.c_str(), target->c_str(), user->c_str(),
                                               keys.c_str(), to->c_str(), *lzo ? 2 : 1, 0,
                                               &keyUse);
      if (ExplainKeyShortage("attach", "this package", keyUse, status)) return kExitFailure;
      if (status != kStatusOk) {
        return Fail("attach", "cannot pack " + list + " into " + *target + " for " + *user,
                    status);
      }
      WarnUsedUp("attach", keyUse);
      return kExitOk;
    };
  });
}

void AddExtract(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("extract", "decrypt a package and write its files into a folder");
  auto folder = std::make_shared<std::string>();
  auto source = std::make_shared<std::string>();
  auto dest = std::make_shared<std::string>();
  sub->add_option("keyfolder", *folder, "the key folder, holding Clefs/")->required();
  sub->add_option("package", *source, "the encrypted package (.koz)")->required();
  sub->add_option("destination", *dest, "the folder that receives the files")->required();
  sub->callback([=] {
    *action = [=]() -> int {
      const std::string keys = FolderPrefix(*folder);
      const std::string out = FolderPrefix(*dest);
      const Status status = ExtractAttachments(source->c_str(), out.c_str(), keys.c_str(), 0);
      if (status != kStatusOk) {
        return Fail("extract", "cannot extract " + *source + " into " + out, status);
      }
      PrintExtracted(*source, out, keys);
      return kExitOk;
    };
  });
}

void AddTranslate(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("translate", "re-encrypt an encrypted attachment for another user");
  auto folder = std::make_shared<std::string>();
  auto source = std::make_shared<std::string>();
  auto dest = std::make_shared<std::string>();
  auto user = std::make_shared<std::string>();
  sub->add_option("keyfolder", *folder, "the key folder, holding Clefs/")->required();
  sub->add_option("source", *source, "the encrypted attachment file")->required();
  sub->add_option("destination", *dest, "the file to write")->required();
  sub->add_option("user", *user, "the user whose key encrypts the new outer layer")->required();
  sub->callback([=] {
    *action = [=]() -> int {
      const std::string keys = FolderPrefix(*folder);
      KeyUseReport keyUse;
      const Status status = TranslateAttachment(source->c_str(), dest->c_str(), keys.c_str(),
                                                user->c_str(), 0, &keyUse);
      if (ExplainKeyShortage("translate", "this translation", keyUse, status)) return kExitFailure;
      if (status != kStatusOk) {
        return Fail("translate", "cannot translate " + *source + " for " + *user, status);
      }
      WarnUsedUp("translate", keyUse);
      return kExitOk;
    };
  });
}

}  // namespace

void AddAttachmentCommands(CLI::App& app, Action* action) {
  AddAttach(app, action);
  AddExtract(app, action);
  AddTranslate(app, action);
}

}  // namespace korvalin::cli
