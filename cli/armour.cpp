// korvalin armour: the "#BINASCII1#" text armour of arbitrary bytes, and back.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/io/output.h"
#include "engine/armour.h"
#include "engine/owned.h"
#include "platform/file_system.h"

namespace korvalin::cli {

namespace {

// EncodeFile armours a file as it is read, in chunks: memory stays the same for any size. The
// block declares the size the file had when opened; a file that changes meanwhile is refused.
int EncodeFile(const std::string& input, const std::string& output, bool force) {
  std::string error;
  if (!InputFileExists(input, &error)) return Refuse("armour", error, kStatusMissingFile);
  uint64_t size = 0;
  if (!platform::FileSizeOf(input, &size)) return Fail("armour", "cannot read " + input, kStatusMissingFile);
  StreamedOutput out;
  if (!out.Open(output, &error)) return Refuse("armour", error, kStatusCannotCreate);
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  ArmourEncoder encoder;
  const Status status = encoder.Begin(&envelope, static_cast<size_t>(size), [&](const uint8_t* text, size_t n) {
    return out.Write(text, n);
  });
  if (status != kStatusOk) return Fail("armour", "cannot encode " + input, status);
  bool encoded = true;
  const bool read = ReadChunks(input, [&](const unsigned char* data, size_t n) {
                      encoded = encoded && encoder.Add(data, n);
                    });
  encoded = encoded && encoder.Finish();
  if (!read) return Fail("armour", "cannot read " + input, kStatusMissingFile);
  if (!encoded) return Fail("armour", input + " changed while it was read, or " + OutputName(output) +
                                          " could not take it; nothing was written",
                            kStatusFailure);
  if (!out.Commit(force, &error)) return Refuse("armour", error, kStatusCannotCreate);
  return kExitOk;
}

// DecodeStream decodes the first armour block of the input as it is read, in chunks: memory stays
// the same for any size. The data goes to the output as it is made (standard output too is held
// back in a temporary file) and is only in place once the check value has matched.
int DecodeStream(const std::string& input, const std::string& output, bool force) {
  std::string error;
  if (input != "-" && !InputFileExists(input, &error)) return Refuse("armour", error, kStatusMissingFile);
  StreamedOutput out;
  if (!out.Open(output, &error, true)) return Refuse("armour", error, kStatusCannotCreate);
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  ArmourDecoder decoder;
  decoder.Begin(&envelope, [&out](const uint8_t* data, size_t n) { return out.Write(data, n); });
  bool taken = true;
  const bool read = ReadChunks(input, [&](const unsigned char* text, size_t n) {
    if (taken && !decoder.Ended()) taken = decoder.Add(text, n);
  });
  if (!read) return Fail("armour", "cannot read " + InputName(input), kStatusMissingFile);
  const Status status = decoder.Finish(nullptr);
  if (!taken || status == kStatusFailure) {
    (void)out.Commit(force, &error);
    return Refuse("armour", error.empty() ? "cannot write " + OutputName(output) : error, kStatusCannotCreate);
  }
  if (status != kStatusOk) return Fail("armour", "cannot decode " + InputName(input), status);
  if (!out.Commit(force, &error)) return Refuse("armour", error, kStatusCannotCreate);
  return kExitOk;
}

}  // namespace

void AddArmour(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("armour", "armour bytes as text, or decode an armour block");
  auto input = std::make_shared<std::string>("-");
  auto output = std::make_shared<std::string>("-");
  auto decode = std::make_shared<bool>(false);
  auto force = std::make_shared<bool>(false);
  sub->add_flag("-d,--decode", *decode, "decode the first armour block of the input");
  sub->add_option("input", *input, "input file, - for standard input (default)");
  sub->add_option("-o,--output", *output, "output file, - for standard output (default)");
  sub->add_flag("-f,--force", *force, "replace an existing output file");
  sub->callback([=] {
    *action = [=]() -> int {
      std::string error;
      if (!OutputIsFree(*output, *force, &error)) return Refuse("armour", error, kStatusCannotCreate);
      if (*decode) return DecodeStream(*input, *output, *force);
      if (*input != "-") return EncodeFile(*input, *output, *force);
      MappedInput in;
      if (!in.Open(*input)) {
        platform::SecretBytes unused;
        Status refused = kStatusMissingFile;
        return ReadInput(*input, &unused, &error, &refused)
                   ? Fail("armour", "cannot read " + InputName(*input), kStatusMissingFile)
                   : Refuse("armour", error, refused);
      }
      MessageEnvelope envelope;
      (void)envelope.Init(0);
      ArmorCodec codec;
      (void)codec.Init(&envelope);
      EnvelopeBuffer out(&envelope);
      const Status status = codec.Encode(in.data(), in.size(), out.out_data(), out.out_size());
      if (status != kStatusOk) return Fail("armour", "cannot encode " + InputName(*input), status);
      if (!WriteOutput(*output, out.data(), out.size(), *force, &error)) {
        return Refuse("armour", error, kStatusCannotCreate);
      }
      return kExitOk;
    };
  });
}

}  // namespace korvalin::cli
