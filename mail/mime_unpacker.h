// MimeUnpacker: unpacks one received mail held in memory into files: the plain-text body
// ("corps.txt"), the HTML body ("corps.html"), an RTF body ("message.rtf") and the attachments,
// or, for a message that is one S/MIME object, its decoded content.
//
// Header tests are FindInHeader searches (case-insensitive, exact spacing, header block only) of
// a part's own text; content tests are FindNoCase searches of the whole part. A new file is
// written in place; an existing one is replaced once the new one is complete; every file is on
// the disk before the call returns: files written before a failure stay, a file that fails
// leaves nothing (an existing file of its name stays whole).
// Cost: each level of multipart nesting reads the mail a bounded number of times, so a mail of n
// bytes costs O(n) per level, whatever its number of parts; nesting is bounded at 16 levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "mail/header_words.h"

namespace korvalin {

namespace platform {
class WriteSession;
}

enum class PartKind : int32_t {
  Text = 0,
  Attachment = 1,
  Html = 2,
  Rtf = 3,
};

inline constexpr size_t kDelimiterArea = 256;      // "--" + value, NUL
inline constexpr size_t kBoundaryValueMax = 248;   // value bytes kept
inline constexpr size_t kPathMax = 499;            // destination + file name
inline constexpr size_t kFileNameArea = 256;       // decoded name, NUL
inline constexpr size_t kSubjectMax = 255;         // Subject line bytes read
inline constexpr int kNestingMax = 16;             // multipart levels, the mail's own included

inline constexpr char kTextFileName[] = "corps.txt";
inline constexpr char kHtmlFileName[] = "corps.html";
inline constexpr char kRtfFileName[] = "message.rtf";

// The three destinations and how to read them: folders (each ends with the path separator, and
// file names are appended directly) when foldersarefiles is 0, complete file paths otherwise.
struct MailDestinations {
  std::string_view mailfolder;
  std::string_view htmlfolder;
  std::string_view pjfolder;
  int32_t foldersarefiles = 0;
  // The files of one UnpackMail, synced together at its end; null writes each file by itself.
  platform::WriteSession* session = nullptr;
};

// One classified leaf part: its decoded bytes (owned), kind and, for an attachment, file name.
class ClassifiedPart {
 public:
  ClassifiedPart() = default;
  ~ClassifiedPart();
  ClassifiedPart(const ClassifiedPart&) = delete;
  ClassifiedPart& operator=(const ClassifiedPart&) = delete;

  const uint8_t* bytes() const { return bytes_; }
  size_t count() const { return count_; }
  PartKind kind() const { return kind_; }
  // fileName is NUL-terminated, at most 255 bytes, empty when the part has none.
  const char* fileName() const { return fileName_; }

 private:
  friend class MimeUnpacker;
  uint8_t* bytes_ = nullptr;
  size_t count_ = 0;
  PartKind kind_ = PartKind::Text;
  char fileName_[kFileNameArea] = {};
};

class MimeUnpacker {
 public:
  MimeUnpacker() = default;
  virtual ~MimeUnpacker() = default;
  MimeUnpacker(const MimeUnpacker&) = delete;
  MimeUnpacker& operator=(const MimeUnpacker&) = delete;

  // UnpackMail writes the parts of |medonnees| (read up to its first NUL) to the destinations.
  // Status: 0; -3 when unpacking failed (a multipart mail without its first or closing delimiter
  // or whose last handled part failed, a single-part file that cannot be written); -1 only for a
  // single-part text body written completely whose file then failed to close.
  [[nodiscard]] virtual Status UnpackMail(std::string_view medonnees, std::string_view mailfolder,
                                          std::string_view htmlfolder, std::string_view pjfolder,
                                          int32_t foldersarefiles);

  // SubjectCharsetHint is the hint of the encoded words on the first physical line of the
  // "Subject: " header (at most 255 bytes), when that header comes before the CR LF CR LF that
  // ends the header block; None otherwise.
  static CharsetHint SubjectCharsetHint(std::string_view mail);

  // ExtractBoundary finds "boundary=" anywhere in |text| and writes "--" and the value, at most
  // 248 bytes of it, NUL-terminated, into |delimiter| (kDelimiterArea bytes). A quoted value ends
  // at its closing quote, a value that starts on the next line (after a CR) at the next CR, a
  // plain one at ";"; every kind also at a CR once a byte has been kept. CR and LF are never kept.
  // Returns the position of the byte that ended the value, or 0 when there is no "boundary=" or
  // the text ends first.
  static int32_t ExtractBoundary(std::string_view text, char* delimiter);

  // ExtractFileName gives the decoded value of "filename=" in |header|, else of "name=", into
  // |name| (kFileNameArea bytes, cut to 255). The value is between the first double quote after
  // the parameter and the next one (empty without a closing quote); with no quote after the
  // parameter, it runs from after "=" to the next ";", CR, LF or the end, without outer blanks.
  static void ExtractFileName(std::string_view header, char* name);

  // ClassifyPart decodes one leaf part (its header block, a blank line, its body) and decides its
  // kind; see the .cpp for the table of decisions.
  // Status: 0; -7 when a decoding area cannot be made (nothing handed out).
  [[nodiscard]] static Status ClassifyPart(std::string_view part, CharsetHint hint,
                                           ClassifiedPart* out);

  // WritePart writes |count| bytes to the file of |kind|: in folder mode the destination plus
  // "corps.txt", "corps.html", "message.rtf" or the attachment's file name; in file mode the
  // destination itself. Text and Html in file mode with an empty destination are not wanted:
  // nothing is written, status 0.
  // An attachment's name is reduced to its final component (after the last "\", "/" or ":"),
  // with control bytes replaced by "_"; an empty name, "." or ".." cannot be created. A path
  // over 499 bytes has the attachment's name cut to fit; any other path over 499 bytes (a fixed
  // name, a file-mode destination, or a folder that leaves no room for a name) cannot be used.
  // Status: 0; -1 when the file cannot be created, not every byte was written, or closing fails.
  [[nodiscard]] static Status WritePart(PartKind kind, const MailDestinations& destinations,
                                        const uint8_t* bytes, size_t count, const char* fileName);

 private:
  // One multipart walk and the walks around it, for the nesting bound and for containers whose
  // boundary repeats an enclosing one.
  struct WalkLevel {
    std::string_view delimiter;
    const WalkLevel* outer;
    int depth;
  };

  // WalkMultipart handles the parts of |text| between the first delimiter of |level| and its
  // closing delimiter, depth first. Status of the last part handled; -1 when the delimiter or
  // the closing delimiter is missing or no part has a "Content-Type:" header.
  static Status WalkMultipart(std::string_view text, const WalkLevel& level,
                              const MailDestinations& destinations, CharsetHint hint);
  static Status UnpackSinglePart(std::string_view mail, const MailDestinations& destinations);
};

}  // namespace korvalin
