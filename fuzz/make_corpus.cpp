// make_corpus OUTDIR: writes the seed inputs that the library itself makes (armour blocks,
// pad-cipher blocks, encrypted messages, packages, HPRIM packets, codec texts) into
// OUTDIR/<target>/. The blocks are made with the fuzz key folder's material, so they decrypt
// in the targets. Mails are copied from the tests' fixtures by tools/fuzz.sh.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "attachments/package.h"
#include "engine/armour.h"
#include "engine/envelope.h"
#include "engine/message.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"
#include "fuzz/fuzz_support.h"
#include "tools/hprim_packer.h"

using namespace korvalin;
namespace fs = std::filesystem;

namespace {

// Set once in main, before the first Seed call. Seed adds the separators itself, so OUTDIR needs
// no trailing one.
std::string outRoot;
// Counted rather than fatal, so that one seed that cannot be made does not keep the others from
// being written; main turns a count above 0 into exit status 1.
int failures = 0;

// Makes the target's folder on demand and replaces a seed of the same name. Binary mode matters:
// many seeds hold bare CR, CRLF or NUL bytes that must reach the target unchanged.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(outRoot + "/" + target);
  std::ofstream out(outRoot + "/" + target + "/" + name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ++failures;
}

// The empty case is kept apart because an empty buffer may have a null pointer, which std::string
// must not be built from.
std::string Bytes(const uint8_t* data, size_t n) {
  return n == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), n);
}

// On failure the result is an empty string, which the caller still writes as a seed; the count in
// failures is what makes the run fail.
std::string Armour(MessageEnvelope* envelope, const std::string& data) {
  ArmorCodec codec;
  (void)codec.Init(envelope);
  EnvelopeBuffer text(envelope);
  if (codec.Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), text.out_data(),
                   text.out_size()) != kStatusOk) {
    ++failures;
    return {};
  }
  return Bytes(text.data(), text.size());
}

// Finds the key by name in the envelope's key folder, so main must call SetKeyFolder first.
std::string PadBlock(MessageEnvelope* envelope, const std::string& keyName,
                     const std::string& data) {
  Attached<KeyFile> key(envelope->OpenKey(keyName));
  PadCipher cipher;
  (void)cipher.Init(envelope);
  EnvelopeBuffer block(envelope);
  // The key is tested first, so Encrypt is not reached without one.
  if (!key || cipher.Encrypt(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                             block.out_data(), block.out_size(), key.get()) != kStatusOk) {
    ++failures;
    return {};
  }
  return Bytes(block.data(), block.size());
}

// Builds the package in the order of the list and returns its serialized bytes. A file that cannot
// be added is counted and the rest still go in.
std::string Package(MessageEnvelope* envelope, int32_t mode,
                    const std::vector<std::pair<std::string, std::string>>& files) {
  AttachmentPackage package;
  (void)package.Create(envelope, mode);
  package.SetTitle("dupont");
  package.SetComment("martin@example.org");
  for (const auto& [name, content] : files) {
    uint8_t* data = envelope->Alloc(content.size());
    // An empty file skips the copy: memcpy may not be given a null pointer, even for 0 bytes.
    if (!content.empty()) std::memcpy(data, content.data(), content.size());
    PackageEntry entry;
    entry.tagA = entry.tagB = kEntryTag;
    // This is the plain size in both modes, set before AddFile sees the data.
    entry.storedSize = static_cast<uint32_t>(content.size());
    if (package.AddFile(entry, data, content.size(), name.c_str()) != kStatusOk) ++failures;
  }
  EnvelopeBuffer out(envelope);
  if (package.Serialize(out.out_data(), out.out_size()) != kStatusOk) ++failures;
  // Copied out before Release, so that the result depends on neither the package nor the envelope.
  const std::string bytes = Bytes(out.data(), out.size());
  (void)package.Release();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus OUTDIR\n");
    return 2;
  }
  outRoot = argv[1];
  MessageEnvelope envelope;
  (void)envelope.Init(0);

  // Armour blocks: empty, short, longer, and one with a wrong check value.
  const std::string report = "Compte rendu du 22/12: glyc\x8Emie 1,02 g/l.\rA revoir.\r";
  Seed("armour_decode", "empty", Armour(&envelope, ""));
  Seed("armour_decode", "short", Armour(&envelope, "abc"));
  Seed("armour_decode", "report", "Bonjour\r\n" + Armour(&envelope, report) + "\r\nfin");
  std::string damaged = Armour(&envelope, report);
  if (damaged.size() > 30) damaged[damaged.size() / 2] ^= 1;
  Seed("armour_decode", "damaged", damaged);
  // Long enough for the lines that the AVX2 path takes straight from the text, with CR LF and LF.
  std::string many;
  for (int i = 0; i < 700; ++i) many += static_cast<char>(i * 37 + 11);
  const std::string lines = Armour(&envelope, many);
  Seed("armour_decode", "lines", lines);
  std::string lineFeeds;
  for (char c : lines) {
    if (c != '\r') lineFeeds += c;
  }
  Seed("armour_decode", "lines-lf", lineFeeds);

  // Pad-cipher blocks and messages with keys of the fuzz key folder's material; a scratch copy
  // advances, the targets' own folder never does.
  const std::string keys = fuzzing::ScratchRoot() + "seed-keys/";
  if (!fuzzing::MakeFuzzKeys(keys)) return 1;
  (void)envelope.SetKeyFolder(keys.c_str());
  Seed("pad_decrypt", "master", PadBlock(&envelope, "Master.126", report));
  Seed("pad_decrypt", "empty", PadBlock(&envelope, "dupont.126", ""));
  // Long, yet within the material of the fuzz keys.
  Seed("pad_decrypt", "long",
       PadBlock(&envelope, "martin.127", std::string(fuzzing::kFuzzKeyLength - 1024, 'x')));

  struct Message {
    const char* name;
    const char* text;
    const char* to;
    const char* param;
  };
  const Message messages[] = {
      {"plain", "Bonjour,\rCi-joint le compte rendu.\r", "martin", ""},
      {"param", "R\x8Esultats\r", "martin,dupont", "RBD-PARAM"},
      {"empty", "", "", ""},
  };
  for (const Message& m : messages) {
    char* out = nullptr;
    if (EncryptMessage(m.text, &out, "dupont", keys.c_str(), m.to, "", "", m.param) != kStatusOk) {
      ++failures;
      continue;
    }
    Seed("message_decrypt", m.name, out);
    ReleaseMessageText(&out);
  }

  // Packages, stored and compressed, with names that must stay inside the folder.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"compte-rendu.txt", report}, {"vide.bin", ""}, {"dossier/image.png", std::string(300, 'P')}};
  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"..", "dots"}, {"C:\\Windows\\win.ini", "ini"}, {"../../../escape", "x"}, {"", "none"}};
  for (const char* target : {"package_load", "package_extract"}) {
    Seed(target, "stored", Package(&envelope, kPackageModeStored, files));
    Seed(target, "lzo", Package(&envelope, kPackageModeLzo, files));
    Seed(target, "hostile", Package(&envelope, kPackageModeStored, hostile));
    Seed(target, "none", Package(&envelope, kPackageModeStored, {}));
  }
  // Names that Windows cannot hold or that clash, and entries that decompress beyond the
  // extraction target's small limit.
  const std::vector<std::pair<std::string, std::string>> renamed = {
      {"CON", "c"},       {"aux.pdf", "a"},  {"LPT1.doc", "l"},   {"name. ", "n"},
      {"esc\x1b.txt", "e"}, {"dup.txt", "1"},  {"DUP.TXT", "2"},    {"x\\dup.txt", "3"},
      {". .", "dots"},    {std::string(58, 'n') + ".t", "long"}, {std::string(58, 'N') + ".t", "LONG"}};
  Seed("package_extract", "renamed", Package(&envelope, kPackageModeStored, renamed));
  Seed("package_extract", "renamed-lzo", Package(&envelope, kPackageModeLzo, renamed));
  std::vector<std::pair<std::string, std::string>> bomb;
  for (int i = 0; i < 6; ++i) bomb.push_back({"z" + std::to_string(i), std::string(1 << 18, 'z')});
  Seed("package_extract", "bomb", Package(&envelope, kPackageModeLzo, bomb));

  // HPRIM packets: the first byte is the key's length for the target.
  tools::HprimPacketSpec wanted{.emetteur = "LABO CENTRAL", .cabinet = "CABINET", .medecin = "DR MARTIN"};
  for (const auto& [name, key, mode] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"mode0", "clef", "00"}, {"mode1", "secret", "01"}, {"nokey", "", "02"}}) {
    wanted.key = key;
    wanted.mode = mode;
    const std::string text = "****LAB****\r\nGLYCEMIE    1,02 | g/l\r\n****FIN****\r\n" +
                             std::string(40, '-') + "\r\n\x82t\x82  \r\n";
    Seed("hprim_decode", name,
         std::string(1, static_cast<char>(key.size())) + key + tools::MakeHprimPacket(wanted, text));
  }

  // Codec texts; the first byte of each is the target's own parameter.
  Seed("header_words", "b", std::string("\xff") + "Subject: =?utf-8?B?UsOpc3VsdGF0cw==?= du jour");
  Seed("header_words", "q", std::string("\x10") + "=?ISO-8859-1?Q?R=E9sultats_=3D?= =?x?q?a?=");
  Seed("header_words", "open", std::string("\x40") + "=?utf-8?B?abc =?iso-8859-15?Q?");
  Seed("base64_decode", "text", std::string("\x07") + "UmVzdWx0YXRz\r\nIGR1IGpvdXI=\r\n");
  Seed("base64_decode", "bad", std::string("\x03") + "QU=J*D\tE=F==");
  Seed("quoted_printable", "text", std::string("\x20") + "R=E9sultat=\r\n du jour =3D fin=");
  Seed("quoted_printable", "lf", std::string("\x05") + "a=\nb=C3=A9=e9==41");
  Seed("fold_utf8", "text", "R\xC3\xA9sultats \xC3\x9F\xC5\x93\xC2\xB0\xC2\xB5 \xC3\xC3\xA0\xC2");
  Seed("fold_utf8", "nul", std::string("ab\xC3\0\xA9", 5));
  Seed("from_hex_text", "cert", "3082010A0282010100C0FFEE");
  Seed("from_hex_text", "odd", "abcxyz1");
  Seed("normalize_for_digest", "text", "  \r\nBonjour\r\n\xE9t\xE9 \xFC\r\n\nfin  \r \r");
  Seed("normalize_for_digest", "nul", std::string("\r\n a\0b \r", 9));

  if (envelope.bytes_in_use() != 0) ++failures;
  std::error_code ignored;
  fs::remove_all(keys, ignored);
  if (failures != 0) std::fprintf(stderr, "make_corpus: %d seeds failed\n", failures);
  return failures == 0 ? 0 : 1;
}
