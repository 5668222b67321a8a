/*
 * Builds a packet by run-packing the report, masking the packed bytes and putting an unmasked
 * 256-byte header in front. Packing has to come before masking, since XOR with a key breaks up
 * runs, and the closing 00 is masked along with the rest. The functions share no state.
 */
#include "tools/hprim_packer.h"

namespace korvalin::tools {

namespace {

constexpr char kMarker = '\x02';

std::string Field(const std::string& value, size_t width) {
  std::string field = value.substr(0, width);
  field.resize(width, ' ');
  return field;
}

}  // namespace

std::string RunPackHprim(const std::string& text, size_t minRun) {
  std::string out;
  out.reserve(text.size() + 1);
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    size_t end = i;
    while (end < text.size() && text[end] == c) ++end;
    size_t count = end - i;
    // This test precedes the minRun one, so even a single marker is escaped. Three hundred of them
    // become 02 02 FF and 02 02 2D.
    if (c == kMarker) {
      // A literal marker can only travel as a run; a run of them is one run.
      while (count > 0) {
        const size_t part = count < 255 ? count : 255;
        out += kMarker;
        out += kMarker;
        out += static_cast<char>(part);
        count -= part;
      }
    } else if (c != '\0' && count >= minRun) {
      while (count > 0) {
        const size_t part = count < 255 ? count : 255;
        // The tail of a split run can be too short to pack: with minRun 4, 257 equal bytes give
        // one run of 255 and two plain bytes.
        if (part < minRun) {
          out.append(part, c);
        } else {
          out += kMarker;
          out += c;
          out += static_cast<char>(part);
        }
        count -= part;
      }
    } else {
      out.append(count, c);
    }
    i = end;
  }
  out += '\0';
  return out;
}

std::string MaskHprim(const std::string& body, const std::string& key) {
  std::string out = body;
  if (key.empty()) return out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

std::string HprimPacketHeader(const HprimPacketSpec& wanted) {
  std::string header = Field(wanted.emetteur, 40) + Field(wanted.cabinet, 40) +
                       Field(wanted.medecin, 40) + Field(wanted.mode, 2) + Field(wanted.unused, 2);
  header.resize(256, ' ');
  return header;
}

std::string MakeHprimPacket(const HprimPacketSpec& wanted, const std::string& report) {
  return HprimPacketHeader(wanted) + MaskHprim(RunPackHprim(report, wanted.minRun), wanted.key);
}

}  // namespace korvalin::tools
