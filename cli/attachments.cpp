// korvalin attach / extract / translate: attachment files packed, compressed and encrypted into
// one ".koz" file, extracted again, and re-encrypted for another user.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "attachments/attachments.h"
#include "attachments/package.h"
#include "attachments/translation.h"
#include "cli/commands.h"
#include "cli/io.h"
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

// WrittenFiles writes every entry as the library does and keeps the path and size of each file
// it wrote, so the command lists them without decrypting the package again.
class WrittenFiles : public FileEntrySink {
 public:
  Status Put(const char* path, const uint8_t* data, size_t size) override {
    const Status status = FileEntrySink::Put(path, data, size);
    if (status == kStatusOk) files.emplace_back(path, size);
    return status;
  }
  std::vector<std::pair<std::string, size_t>> files;
};

// Printable replaces control bytes so that a name or comment from a package cannot drive the
// terminal.
std::string Printable(const char* text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  return out;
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
      int64_t sealed = 0;
      const Status status =
          EncryptAttachmentsSized(list.c_str(), target->c_str(), user->c_str(), keys.c_str(),
                                  to->c_str(), *lzo ? 2 : 1, 0, &sealed);
      if (status == kStatusTooLarge) {
        return Fail("attach",
                    "cannot pack " + list + " into " + *target + ": the package would be " +
                        std::to_string(sealed) + " bytes, and extraction opens only packages " +
                        "below " + std::to_string(kEncryptedAttachmentLimit) +
                        " bytes; no key byte was used",
                    status);
      }
      if (status != kStatusOk) {
        return Fail("attach", "cannot pack " + list + " into " + *target + " for " + *user,
                    status);
      }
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
      WrittenFiles written;
      const Status status =
          ExtractAttachmentsTo(source->c_str(), out.c_str(), keys.c_str(), &written, 0);
      if (status != kStatusOk) {
        return Fail("extract", "cannot extract " + *source + " into " + out, status);
      }
      for (const auto& [path, size] : written.files) {
        std::printf("%s\t%zu bytes\n", path.c_str(), size);
      }
      return kExitOk;
    };
  });
}

void AddList(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand(
      "list", "show a package's entries (name, size, stored or LZO) and comment; writes nothing");
  auto folder = std::make_shared<std::string>();
  auto source = std::make_shared<std::string>();
  sub->add_option("keyfolder", *folder, "the key folder, holding Clefs/")->required();
  sub->add_option("package", *source, "the encrypted package (.koz)")->required();
  sub->callback([=] {
    *action = [=]() -> int {
      const std::string keys = FolderPrefix(*folder);
      MessageEnvelope envelope;
      (void)envelope.Init(0);
      AttachmentPackage package;
      Status status = ReadAttachmentPackage(&envelope, source->c_str(), keys.c_str(), &package, 0);
      if (status == kStatusOk && package.GetCount() == 0) status = kStatusEmptyPackage;
      if (status != kStatusOk) return Fail("list", "cannot list " + *source, status);
      char title[kPackageTitleSize];
      package.GetTitle(title);
      std::printf("from: %s\ncomment: %s\n", Printable(title).c_str(),
                  Printable(package.comment()).c_str());
      // The names are those extract would write, claimed in the same order.
      ClaimedNames claimed;
      const bool lzo = package.mode() == kPackageModeLzo;
      for (int32_t i = 0; i < package.GetCount(); ++i) {
        char name[kExtractedNameMax + 1];
        const Status named = ExtractedFileName(name, package.GetName(i), &claimed);
        const std::string shown =
            named == kStatusOk ? std::string(name)
                               : "(no file name: " + Printable(package.GetName(i)) + ")";
        std::printf("%s\t%zu bytes\t%s", shown.c_str(), package.UnpackedSize(i),
                    lzo ? "LZO" : "stored");
        if (lzo) std::printf(" (%zu bytes packed)", package.StoredSize(i));
        std::printf("\n");
      }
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
      const Status status =
          TranslateAttachment(source->c_str(), dest->c_str(), keys.c_str(), user->c_str(), 0);
      if (status != kStatusOk) {
        return Fail("translate", "cannot translate " + *source + " for " + *user, status);
      }
      return kExitOk;
    };
  });
}

}  // namespace

void AddAttachmentCommands(CLI::App& app, Action* action) {
  AddAttach(app, action);
  AddExtract(app, action);
  AddList(app, action);
  AddTranslate(app, action);
}

}  // namespace korvalin::cli
