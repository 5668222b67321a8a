/*
 * Cuts a signed text into its three parts, working backwards from the end marker. It takes the
 * last start marker, so earlier blocks in a text signed more than once stay in the signed part.
 * The parts are written only after the last check, so a failure leaves them untouched.
 */
#include "signature/signature_block.h"

#include "signature/card_signer.h"

namespace korvalin {

Status SplitSignedText(std::string_view signedText, SignedTextParts* parts) {
  constexpr std::string_view start(kSignBlockStart);
  constexpr std::string_view prefix(kSignHolderPrefix);
  constexpr std::string_view lineEnd(kSignLineEnd);
  constexpr std::string_view end(kSignBlockEnd);
  if (!signedText.ends_with(end)) return kStatusNoArmour;
  const std::string_view body = signedText.substr(0, signedText.size() - end.size());
  const size_t at = body.rfind(start);
  if (at == std::string_view::npos) return kStatusNoArmour;
  std::string_view block = body.substr(at + start.size());
  if (!block.starts_with(prefix)) return kStatusNoArmour;
  block.remove_prefix(prefix.size());
  const size_t holderEnd = block.find(lineEnd);
  if (holderEnd == std::string_view::npos) return kStatusNoArmour;
  const std::string_view signature = block.substr(holderEnd + lineEnd.size());
  // Exactly one non-empty line must be left here.
  if (signature.empty() || signature.find_first_of("\r\n") != std::string_view::npos) {
    return kStatusNoArmour;
  }
  parts->text = signedText.substr(0, at);
  parts->holder = block.substr(0, holderEnd);
  parts->signature = signature;
  return kStatusOk;
}

}  // namespace korvalin
