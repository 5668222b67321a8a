// korvalin armour: the "#BINASCII1#" text armour of arbitrary bytes, and back.
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/io.h"
#include "engine/armour.h"
#include "engine/owned.h"

namespace korvalin::cli {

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
      std::vector<unsigned char> in;
      std::string error;
      if (!ReadInput(*input, &in, &error)) return Refuse("armour", error, kStatusMissingFile);
      MessageEnvelope envelope;
      (void)envelope.Init(0);
      ArmorCodec codec;
      (void)codec.Init(&envelope);
      EnvelopeBuffer out(&envelope);
      const Status status = *decode ? codec.Decode(in.data(), in.size(), out.out_data(), out.out_size())
                                    : codec.Encode(in.data(), in.size(), out.out_data(), out.out_size());
      if (status != kStatusOk) {
        return Fail("armour", (*decode ? "cannot decode " : "cannot encode ") + InputName(*input), status);
      }
      if (!WriteOutput(*output, out.data(), out.size(), *force, &error)) {
        return Refuse("armour", error, kStatusCannotCreate);
      }
      return kExitOk;
    };
  });
}

}  // namespace korvalin::cli
