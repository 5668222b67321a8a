// Making HPRIM report packets the way a laboratory's sender does, for tests and demos: the header
// with its three blank-padded names and two number fields, and a body that is run-packed, closed
// with one byte, then masked with the key.
#pragma once

#include <cstddef>
#include <string>

namespace korvalin::tools {

struct HprimPacketSpec {
  std::string emetteur;        // the laboratory; padded with blanks, cut to 40 bytes
  std::string cabinet;         // the practice; likewise
  std::string medecin;         // the physician; likewise
  std::string mode = "00";     // bytes 120-121 as written, padded with blanks, cut to 2
  std::string unused = "00";   // bytes 122-123 likewise
  std::string key;             // masking key, used whole (a receiver uses its first 99 bytes)
  size_t minRun = 4;           // shortest run of equal bytes written as a run
};

// RunPackHprim packs |text|: a run of minRun or more equal bytes x (x not 00) becomes 02 x n,
// split at 255; a literal 02 becomes 02 02 01; every other byte stays. One closing byte 00 is
// added, which the receiver drops.
std::string RunPackHprim(const std::string& text, size_t minRun = 4);

// MaskHprim XORs byte i with key byte i mod the key's length; an empty key changes nothing.
std::string MaskHprim(const std::string& body, const std::string& key);

// HprimPacketHeader is the 256-byte header; bytes 124-255 are blanks.
std::string HprimPacketHeader(const HprimPacketSpec& wanted);

// MakeHprimPacket is the header followed by MaskHprim(RunPackHprim(report), key).
std::string MakeHprimPacket(const HprimPacketSpec& wanted, const std::string& report);

}  // namespace korvalin::tools
