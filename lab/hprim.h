// HPRIM laboratory report packets: reading the header, unmasking and expanding the body,
// converting the report text to Mac OS Roman, and assembling the readable report.
//
// A packet, read by position; NUL bytes anywhere in it are data:
//
//   offset  length     content
//        0      40     emetteur   the sending laboratory, padded with blanks
//       40      40     cabinet    the practice, padded with blanks
//       80      40     medecin    the physician the report is for, padded with blanks
//      120       2     asciiMode  the character mode, two decimal characters
//      122       2     two decimal characters, read and not used
//      124     132     not read
//      256   len-256   body: masked with the key, then packed by runs
//
// Body after unmasking: 02 x n (x != 0) stands for n copies of x, 02 00 for nothing, every other
// byte for itself. The last byte of the expansion is not part of the text, and the text ends at
// its first NUL.
//
// lab/ holds HPRIM decoding; it uses base/ and platform/ only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "platform/clock.h"

namespace korvalin {

inline constexpr size_t kHprimMinPacket = 255;     // a shorter packet is refused with -1
inline constexpr size_t kHprimHeaderSize = 256;    // the body starts here
inline constexpr size_t kHprimNameSize = 40;
inline constexpr size_t kHprimEmetteurOffset = 0;
inline constexpr size_t kHprimCabinetOffset = 40;
inline constexpr size_t kHprimMedecinOffset = 80;
inline constexpr size_t kHprimModeOffset = 120;
inline constexpr size_t kHprimUnusedOffset = 122;
inline constexpr size_t kHprimNumberSize = 2;
inline constexpr size_t kHprimKeyMax = 99;         // bytes of the key that are used
inline constexpr uint8_t kHprimRunMarker = 0x02;
// The largest report handed out, so that its length fits the host's 32-bit string lengths.
inline constexpr size_t kHprimMaxReport = 0x7fffffff;

// Markers of a lab block in a mode 1 text; inside one, "|" is kept.
inline constexpr char kHprimLabBegin[] = "****LAB****";
inline constexpr char kHprimLabEnd[] = "****FIN****";

// HprimBuffer is a growable byte buffer that frees itself. Its capacity grows geometrically, so
// appending n bytes one run at a time costs O(n) copying. It never throws: a failed append
// leaves it unchanged and returns false (memory short, or more than kHprimMaxReport bytes).
class HprimBuffer {
 public:
  HprimBuffer() = default;
  ~HprimBuffer();
  HprimBuffer(const HprimBuffer&) = delete;
  HprimBuffer& operator=(const HprimBuffer&) = delete;

  [[nodiscard]] bool Reserve(size_t capacity);
  [[nodiscard]] bool Append(const void* bytes, size_t count);
  [[nodiscard]] bool AppendRun(uint8_t byte, size_t count);
  // Truncate shortens the contents to |size| bytes (no effect when they are not longer).
  void Truncate(size_t size);
  void Swap(HprimBuffer* other);
  void Clear();

  // data() is null while nothing was ever reserved.
  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// HprimHeader is the packet header as held in memory. Each name is NUL-terminated and ends at
// the first NUL of its 40 bytes; medecin holds no NUL (see ReadHprimHeader).
struct HprimHeader {
  char cabinet[kHprimNameSize + 1] = {};
  char emetteur[kHprimNameSize + 1] = {};
  char medecin[kHprimNameSize + 1] = {};
  int32_t asciiMode = 0;
  int32_t unused = 0;  // the number of bytes 122-123
};

// ParseHprimNumber reads a number field: leading blanks (spaces) skipped, an optional "+" or "-",
// then decimal digits up to the first non-digit or the end of the field; no digit gives 0.
int32_t ParseHprimNumber(const uint8_t* field, size_t length);

// ReadHprimHeader fills |header| from the first bytes of a packet of |length| bytes; it reads
// bytes 0-123 only. In medecin, every byte that is not a digit, an ASCII letter, "_", a blank,
// "-" or "." (NUL and bytes 80-FF included) becomes "?". Trailing blanks are then removed from
// each name; a name made only of blanks is kept as it is.
// Status: 0; -1 when |length| is below 255 (|header| is then not written).
[[nodiscard]] Status ReadHprimHeader(const uint8_t* packet, size_t length, HprimHeader* header);

// HprimKeyLength is the number of key bytes used: those before the first NUL, at most 99.
size_t HprimKeyLength(const uint8_t* key, size_t keyLength);

// ExpandHprimBody unmasks the body (byte i XOR key byte i mod the key's used length; an empty key
// leaves it unchanged) and expands its runs into |text|, replacing its contents. A run marker cut
// off by the end of the body yields nothing; nothing is read past body + length. The text is the
// expansion without its last byte, ended at its first NUL. The body is not modified.
// Status: 0; -7 when memory is short or the text would pass kHprimMaxReport bytes (|text| is then
// empty).
[[nodiscard]] Status ExpandHprimBody(const uint8_t* body, size_t length, const uint8_t* key,
                                     size_t keyLength, HprimBuffer* text);

// ConvertHprimText converts |*length| bytes of text in place; *length can only shrink. First
// every run of blanks right before a CR or an LF is removed (blanks at the very end stay). Then,
// by the low 16 bits of asciiMode: 0, 2, 3 the eight-bit table, 1 the seven-bit French table with
// its lab blocks; both turn CR LF into CR. Any other mode converts nothing further.
void ConvertHprimText(uint8_t* text, size_t* length, int32_t asciiMode);

// AssembleHprimReport replaces |report| with the report: the header section ("[En-t\x90te]",
// "Emetteur = ", "Cabinet = ", "M\x8E" "decin = ", "ASCII = ", "Date = " dd/mm/yyyy,
// "Heure = " hh:mm:ss, each line ended by LF), LF, "[Texte]", LF, then the text.
// Status: 0; -7 when memory is short or the report would pass kHprimMaxReport bytes.
[[nodiscard]] Status AssembleHprimReport(const HprimHeader& header,
                                         const platform::LocalDateTime& when, const uint8_t* text,
                                         size_t length, HprimBuffer* report);

// HprimReport holds what the RBDHPRIM handler hands back, in caller-owned areas: the report text
// in Mac OS Roman (it holds no NUL), and the laboratory (emetteur) and the recipient (medecin),
// each a NUL-terminated text of at most 40 bytes.
struct HprimReport {
  HprimBuffer text;                          // handed to the host as resultat
  char laboratory[kHprimNameSize + 1] = {};  // handed to the host as labo
  char recipient[kHprimNameSize + 1] = {};   // handed to the host as destinataire
};

// DecodeHprim decodes one packet: ReadHprimHeader, ExpandHprimBody, ConvertHprimText, then the
// report assembled with the local date and time (platform::LocalTimeNow; all its fields are 0
// when the clock cannot be read). It reads exactly |length| bytes of |packet| and the key's bytes
// up to its first NUL, at most min(keyLength, 99); the packet's NUL bytes are data.
// Status: 0, the three results written; -1 the packet is shorter than 255 bytes; -7 memory is
// short or the report would be too long. On any failure |report| is left exactly as it was.
// A wrong key is not detected: the report is built from the garbage it gives, with status 0.
//
// The RBDHPRIM handler calls it as DecodeHprim(bytes, n, key, strlen(key), &report): bytes are
// donnees and n is len (a negative len gives n = 0), clamped to the bytes the host actually
// handed over when the host can tell their count. On 0 it assigns resultat from
// report.text's bytes and count, labo and destinataire from laboratory and recipient; on any other status
// it assigns none of them and returns the status.
[[nodiscard]] Status DecodeHprim(const uint8_t* packet, size_t length, const uint8_t* key,
                                 size_t keyLength, HprimReport* report);

}  // namespace korvalin
