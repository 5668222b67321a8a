// korvalin key-info: what a key file's header says, never its material.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/io/output.h"
#include "cli/text.h"
#include "engine/envelope.h"
#include "engine/key_format.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"

namespace korvalin::cli {

// Registers the subcommand and leaves the real work in a closure stored in *action, so parsing
// only fills in the path and the report is made when the caller runs the action. The run goes
// through its checks on the path and the file first and has PadCipher read the header last. Each
// failure returns at once with its own message, so the report begins only after the header has
// been read whole.
void AddKeyInfo(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("key-info", "print a key file's header");
  // Held by a shared pointer that both lambdas copy: the parser writes into it and the action
  // reads it after this function has returned.
  auto path = std::make_shared<std::string>();
  sub->add_option("keyfile", *path, "the key file, for example KEYS/Clefs/Master.126")->required();
  sub->callback([action, path] {
    *action = [path]() -> int {
      std::string error;
      if (!InputFileExists(*path, &error)) return Refuse("key-info", error, kStatusMissingFile);
      MessageEnvelope envelope;
      (void)envelope.Init(0);
      KeyFile key;
      (void)key.Init(&envelope);
      if (key.SetPath({*path}) != kStatusOk) return Fail("key-info", *path, kStatusMissingFile);
      key.RequireRegularFile();
      if (const std::string why = NotAKeyFile(*path); !why.empty()) {
        return Refuse("key-info", why, kStatusMissingFile);
      }
      if (key.Exists() != kStatusOk) return Fail("key-info", *path, kStatusMissingFile);
      PadCipher cipher;
      (void)cipher.Init(&envelope);
      KeyHeader header;
      const Status status = cipher.ReadKeyHeader(&header, &key);
      if (status != kStatusOk) return Fail("key-info", *path, status);
      // The length comes from the file, so it is bounded twice before it sizes a read of keyName:
      // by the clamp, then at 32. A clamped length of 40 would still take 32 characters.
      const int32_t nameLength = ClampedLength(header.keyNameLength, kCommentNameMax);
      std::string name(reinterpret_cast<const char*>(header.keyName),
                       static_cast<size_t>(nameLength > 32 ? 32 : nameLength));
      // Negative means that the header's length and position do not fit together, which is kept
      // apart from zero, a sound key with nothing left.
      const int64_t left = KeyBytesLeft(header);
      Print(stdout, "name: %s\n", name.c_str());
      Print(stdout, "year: %d (extension %d)\n", header.year, YearExtension(header.year));
      Print(stdout, "version: %d\n", header.version);
      Print(stdout, "key length: %d\n", header.keyLength);
      Print(stdout, "position: %d\n", header.keyPosition);
      Print(stdout, "use count: %d\n", header.useCount);
      if (left < 0) {
        Print(stdout, "bytes left: 0 (key length or position out of range: the key is unusable)\n");
      } else if (left == 0) {
        Print(stdout, "bytes left: 0 (used up: it encrypts nothing more)\n");
      } else {
        Print(stdout, "bytes left: %lld\n", static_cast<long long>(left));
      }
      return kExitOk;
    };
  });
}

}  // namespace korvalin::cli
