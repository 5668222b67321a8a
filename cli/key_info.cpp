// korvalin key-info: what a key file's header says, never its material.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "engine/envelope.h"
#include "engine/key_format.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"

namespace korvalin::cli {

void AddKeyInfo(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("key-info", "print a key file's header");
  auto path = std::make_shared<std::string>();
  sub->add_option("keyfile", *path, "the key file, for example KEYS/Clefs/Master.126")->required();
  sub->callback([action, path] {
    *action = [path]() -> int {
      MessageEnvelope envelope;
      (void)envelope.Init(0);
      KeyFile key;
      (void)key.Init(&envelope);
      if (key.SetPath({*path}) != kStatusOk) return Fail("key-info", *path, kStatusMissingFile);
      if (key.Exists() != kStatusOk) return Fail("key-info", *path, kStatusMissingFile);
      PadCipher cipher;
      (void)cipher.Init(&envelope);
      KeyHeader header;
      const Status status = cipher.ReadKeyHeader(&header, &key);
      if (status != kStatusOk) return Fail("key-info", *path, status);
      const int32_t nameLength = ClampedLength(header.keyNameLength, kCommentNameMax);
      std::string name(reinterpret_cast<const char*>(header.keyName),
                       static_cast<size_t>(nameLength > 32 ? 32 : nameLength));
      const long long left = header.keyLength > 0 && header.keyPosition >= 0 &&
                                     header.keyPosition <= header.keyLength
                                 ? static_cast<long long>(header.keyLength) - header.keyPosition
                                 : 0;
      std::printf("name: %s\n", name.c_str());
      std::printf("year: %d (extension %d)\n", header.year, YearExtension(header.year));
      std::printf("version: %d\n", header.version);
      std::printf("key length: %d\n", header.keyLength);
      std::printf("position: %d\n", header.keyPosition);
      std::printf("use count: %d\n", header.useCount);
      std::printf("bytes before wrap: %lld\n", left);
      return kExitOk;
    };
  });
}

}  // namespace korvalin::cli
