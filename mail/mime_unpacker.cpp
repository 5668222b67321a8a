#include "mail/mime_unpacker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "mail/codecs.h"
#include "platform/file_io.h"

namespace korvalin {
namespace {

constexpr std::string_view kBlankLineCrLf = "\r\n\r\n";

bool InHeader(std::string_view needle, std::string_view text, int32_t start = 0) {
  return FindInHeader(needle, text, start) != kNoMatch;
}

bool Anywhere(std::string_view needle, std::string_view text) {
  return FindNoCase(needle, text, 0) != kNoMatch;
}

// HTML by type, or by content anywhere in the text.
bool IsHtml(std::string_view text) {
  return InHeader("Content-Type: text/html", text) || (Anywhere("<html>", text) && Anywhere("</html>", text));
}

bool WantsQuotedPrintable(std::string_view text) {
  return InHeader("Content-transfer-encoding: 7bit", text) ||
         InHeader("Content-Transfer-Encoding: quoted-printable", text);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && FindNoCase(a, b, 0) == 0;
}

// A decoding area that frees itself; made without throwing.
class Area {
 public:
  explicit Area(size_t size) : data_(new (std::nothrow) uint8_t[size]), size_(size) {}
  ~Area() { delete[] data_; }
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint8_t* release() {
    uint8_t* d = data_;
    data_ = nullptr;
    return d;
  }

 private:
  uint8_t* data_;
  size_t size_;
};

const uint8_t* Bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

size_t CopyBody(std::string_view body, const Area& area) {
  if (!body.empty()) std::memcpy(area.data(), body.data(), body.size());
  return body.size();
}

// Base64 decoding of a whole text with a fresh state. Result of Base64Decode; |bad| its count.
Status DecodeBase64(std::string_view text, const Area& area, size_t* produced, int32_t* bad) {
  *produced = area.size();
  Base64DecodeState state;
  return Base64Decode(Bytes(text), text.size(), area.data(), produced, &state, bad);
}

size_t DecodeQp(std::string_view text, const Area& area) {
  size_t produced = 0;
  DecodeQuotedPrintable(Bytes(text), text.size(), area.data(), area.size(), &produced);
  return produced;
}

// WriteWhole makes |count| bytes the content of |path|, in the call's session when there is
// one: a new file in place, an existing one replaced once the new one is complete, so a failure
// leaves an existing file whole and nothing new behind.
platform::WriteResult WriteWhole(const MailDestinations& destinations, const char* path,
                                 const uint8_t* bytes, size_t count) {
  if (destinations.session != nullptr) return destinations.session->Write(path, bytes, count);
  return platform::WriteFileReplacing(path, bytes, count);
}

// JoinPath writes |folder| + |name| into |path| (kPathMax + 1 bytes). False when it does not fit
// or a part holds a NUL (the path would then name another file).
bool JoinPath(std::string_view folder, std::string_view name, char* path) {
  if (folder.size() > kPathMax || name.size() > kPathMax - folder.size()) return false;
  if (folder.find('\0') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  if (!folder.empty()) std::memcpy(path, folder.data(), folder.size());
  if (!name.empty()) std::memcpy(path + folder.size(), name.data(), name.size());
  path[folder.size() + name.size()] = 0;
  return true;
}

// SafeFileName reduces an attachment's name from the mail to a name inside its folder: the final
// component, control bytes as "_", at most |room| bytes. False for a name that would not name a
// file of its own there: empty, or only dots and blanks ("." and ".." among them).
bool SafeFileName(const char* fileName, size_t room, char* out, size_t* length) {
  std::string_view name(fileName);
  const size_t cut = name.find_last_of("\\/:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name.size() > room) name = name.substr(0, room);
  bool onlyDotsAndBlanks = true;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<uint8_t>(name[i]);
    out[i] = b < 0x20 || b == 0x7F ? '_' : name[i];
    if (out[i] != '.' && out[i] != ' ') onlyDotsAndBlanks = false;
  }
  *length = name.size();
  return !name.empty() && !onlyDotsAndBlanks;
}

// The parameter value of ExtractFileName, as a view into |header|.
std::string_view ParameterValue(std::string_view parameter, std::string_view header) {
  const int32_t p = FindNoCase(parameter, header, 0);
  if (p == kNoMatch) return {};
  const size_t from = static_cast<size_t>(p) + parameter.size();
  const size_t open = header.find('"', from);
  if (open != std::string_view::npos) {
    const size_t close = header.find('"', open + 1);
    return close == std::string_view::npos ? std::string_view() : header.substr(open + 1, close - open - 1);
  }
  size_t end = header.find_first_of(";\r\n", from);
  if (end == std::string_view::npos) end = header.size();
  std::string_view value = header.substr(from, end - from);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

}  // namespace

ClassifiedPart::~ClassifiedPart() { delete[] bytes_; }

CharsetHint MimeUnpacker::SubjectCharsetHint(std::string_view mail) {
  const int32_t s = FindInHeader("Subject: ", mail, 0);
  const int32_t h = FindInHeader(kBlankLineCrLf, mail, 0);
  if (s == kNoMatch || h == kNoMatch || s >= h) return CharsetHint::None;
  const int32_t e = FindInHeader("\r", mail, s);
  if (e == kNoMatch) return CharsetHint::None;
  size_t length = static_cast<size_t>(e - s);
  if (length > kSubjectMax) length = kSubjectMax;
  char decoded[kSubjectMax + 1];
  size_t decodedLength = 0;
  return DecodeHeaderWords(mail.substr(static_cast<size_t>(s), length), decoded, sizeof decoded,
                           &decodedLength);
}

int32_t MimeUnpacker::ExtractBoundary(std::string_view text, char* delimiter) {
  constexpr std::string_view kParameter = "boundary=";
  delimiter[0] = 0;
  const int32_t p = FindNoCase(kParameter, text, 0);
  if (p == kNoMatch) return 0;
  enum class Form { kQuoted, kNextLine, kPlain };
  size_t i = static_cast<size_t>(p) + kParameter.size();
  if (i >= text.size()) return 0;
  Form form = Form::kPlain;
  if (text[i] == '"') {
    form = Form::kQuoted;
    ++i;
  } else if (text[i] == '\r') {
    form = Form::kNextLine;
    ++i;
  }
  size_t kept = 0;
  delimiter[0] = '-';
  delimiter[1] = '-';
  for (; i < text.size(); ++i) {
    const char b = text[i];
    const bool ends = (form == Form::kQuoted && b == '"') || (form == Form::kNextLine && b == '\r') ||
                      (form == Form::kPlain && b == ';') || (b == '\r' && kept > 0);
    if (ends) {
      delimiter[2 + kept] = 0;
      return static_cast<int32_t>(i);
    }
    if (b != '\r' && b != '\n' && kept < kBoundaryValueMax) delimiter[2 + kept++] = b;
  }
  delimiter[0] = 0;
  return 0;
}

void MimeUnpacker::ExtractFileName(std::string_view header, char* name) {
  std::string_view value = ParameterValue("filename=", header);
  if (value.empty()) value = ParameterValue("name=", header);
  size_t length = 0;
  (void)DecodeHeaderWords(value, name, kFileNameArea, &length);
}

// The decisions, in order (A: an attachment or inline disposition; B: base64 transfer encoding):
//   A            Base64 if B, else the body as it is; file name      -> Attachment
//   B            Base64                                              -> Rtf or Text
//   HTML         quoted-printable if so encoded, else as it is       -> Html
//   hint Utf8    Base64 when it meets no bad character, else quoted-printable; then FoldUtf8
//                                                                    -> Rtf or Text
//   otherwise    quoted-printable if 7bit, quoted-printable or hint Latin1, else as it is
//                                                                    -> Rtf or Text
// A Base64 body is never HTML.
Status MimeUnpacker::ClassifyPart(std::string_view part, CharsetHint hint, ClassifiedPart* out) {
  const bool attachment = InHeader("Content-disposition: attachment", part) ||
                          InHeader("Content-disposition: inline", part);
  const bool base64 = InHeader("Content-Transfer-Encoding: base64", part);
  const bool rtf = !attachment && InHeader("Content-Type: application/rtf", part);
  const auto h = static_cast<size_t>(FindBodyStart(part));
  const std::string_view body = part.substr(h);
  Area area(body.size() + 100);
  if (area.data() == nullptr) return kStatusNoMemory;
  size_t count = 0;
  int32_t bad = 0;
  PartKind kind = rtf ? PartKind::Rtf : PartKind::Text;
  if (attachment || base64) {
    if (base64) {
      const Status status = DecodeBase64(body, area, &count, &bad);
      if (status != kStatusOk) return status;
    } else {
      count = CopyBody(body, area);
    }
    if (attachment) {
      kind = PartKind::Attachment;
      if (h > 0) ExtractFileName(part.substr(0, h), out->fileName_);
    }
  } else if (IsHtml(part)) {
    kind = PartKind::Html;
    if (InHeader("Content-Transfer-Encoding: quoted-printable", part)) {
      count = DecodeQp(body, area);
    } else {
      count = CopyBody(body, area);
    }
  } else if (hint == CharsetHint::Utf8) {
    if (DecodeBase64(body, area, &count, &bad) != kStatusOk || bad != 0) count = DecodeQp(body, area);
    count = FoldUtf8(area.data(), count, area.data());
  } else if (WantsQuotedPrintable(part) || hint == CharsetHint::Latin1) {
    count = DecodeQp(body, area);
  } else {
    count = CopyBody(body, area);
  }
  delete[] out->bytes_;
  out->bytes_ = area.release();
  out->count_ = count;
  out->kind_ = kind;
  return kStatusOk;
}

Status MimeUnpacker::WritePart(PartKind kind, const MailDestinations& destinations,
                               const uint8_t* bytes, size_t count, const char* fileName) {
  std::string_view destination;
  const char* fixedName = nullptr;
  switch (kind) {
    case PartKind::Text:
      destination = destinations.mailfolder;
      fixedName = kTextFileName;
      break;
    case PartKind::Html:
      destination = destinations.htmlfolder;
      fixedName = kHtmlFileName;
      break;
    case PartKind::Rtf:
      destination = destinations.pjfolder;
      fixedName = kRtfFileName;
      break;
    case PartKind::Attachment:
      destination = destinations.pjfolder;
      break;
  }
  char path[kPathMax + 1];
  if (destinations.foldersarefiles != 0) {
    if ((kind == PartKind::Text || kind == PartKind::Html) && destination.empty()) return kStatusOk;
    if (!JoinPath(destination, {}, path)) return kStatusFailure;
  } else if (fixedName != nullptr) {
    if (!JoinPath(destination, fixedName, path)) return kStatusFailure;
  } else {
    if (destination.size() >= kPathMax) return kStatusFailure;
    char name[kFileNameArea];
    size_t length = 0;
    const size_t room = std::min(kPathMax - destination.size(), sizeof name - 1);
    if (fileName == nullptr || !SafeFileName(fileName, room, name, &length)) {
      return kStatusFailure;
    }
    if (!JoinPath(destination, std::string_view(name, length), path)) return kStatusFailure;
  }
  return WriteWhole(destinations, path, bytes, count) == platform::WriteResult::kWritten
             ? kStatusOk
             : kStatusFailure;
}

Status MimeUnpacker::WalkMultipart(std::string_view text, const WalkLevel& level,
                                   const MailDestinations& destinations, CharsetHint hint) {
  const std::string_view delimiter = level.delimiter;
  int32_t s = FindNoCase(delimiter, text, 0);
  if (s == kNoMatch) return kStatusFailure;
  s += static_cast<int32_t>(delimiter.size());
  char closing[kDelimiterArea + 2];
  std::memcpy(closing, delimiter.data(), delimiter.size());
  std::memcpy(closing + delimiter.size(), "--", 2);
  const std::string_view closingText(closing, delimiter.size() + 2);
  const int32_t e = FindNoCase(closingText, text, s);
  if (e == kNoMatch) return kStatusFailure;
  const std::string_view region =
      text.substr(static_cast<size_t>(s), static_cast<size_t>(e - s) + closingText.size());

  Status status = kStatusFailure;  // no part handled yet
  int32_t pos = 0;
  for (;;) {
    const int32_t next = FindNoCase(delimiter, region, pos + 1);
    const size_t end = next == kNoMatch ? region.size() : static_cast<size_t>(next);
    // Header tests read the part's own text only, which keeps the walk linear in the mail.
    const std::string_view part = region.substr(static_cast<size_t>(pos), end - static_cast<size_t>(pos));
    const int32_t t = FindInHeader("Content-Type:", part, 0);
    if (t != kNoMatch) {
      bool done = false;
      if (InHeader("multipart/", part, t) && level.depth < kNestingMax) {
        char nested[kDelimiterArea];
        if (ExtractBoundary(part.substr(static_cast<size_t>(t)), nested) > 0) {
          const std::string_view nestedText(nested);
          bool repeats = false;
          for (const WalkLevel* l = &level; l != nullptr; l = l->outer) {
            if (EqualNoCase(l->delimiter, nestedText)) repeats = true;
          }
          if (!repeats) {
            const WalkLevel inner{nestedText, &level, level.depth + 1};
            if (WalkMultipart(part, inner, destinations, hint) == kStatusOk) {
              status = kStatusOk;
              done = true;
            }
          }
        }
      }
      if (!done) {
        ClassifiedPart leaf;
        status = ClassifyPart(part, hint, &leaf);
        if (status == kStatusOk) {
          status = WritePart(leaf.kind(), destinations, leaf.bytes(), leaf.count(), leaf.fileName());
        }
      }
    }
    if (next == kNoMatch) break;
    pos = next;
  }
  return status;
}

Status MimeUnpacker::UnpackSinglePart(std::string_view mail, const MailDestinations& destinations) {
  const std::string_view body = mail.substr(static_cast<size_t>(FindBodyStart(mail)));
  char path[kPathMax + 1];
  if (Anywhere("application/x-pkcs7-mime", mail) || Anywhere("application/pkcs7-mime", mail)) {
    Area area(body.size() + 100);
    if (area.data() == nullptr) return kStatusCheckMismatch;
    size_t count = 0;
    int32_t bad = 0;
    if (DecodeBase64(body, area, &count, &bad) != kStatusOk) return kStatusCheckMismatch;
    if (!JoinPath(destinations.pjfolder, {}, path)) return kStatusCheckMismatch;
    return WriteWhole(destinations, path, area.data(), count) == platform::WriteResult::kWritten
               ? kStatusOk
               : kStatusCheckMismatch;
  }
  const bool html = IsHtml(mail);
  const std::string_view destination = html ? destinations.htmlfolder : destinations.mailfolder;
  if (destinations.foldersarefiles != 0) {
    if (destination.empty() || !JoinPath(destination, {}, path)) return kStatusCheckMismatch;
  } else if (!JoinPath(destination, html ? kHtmlFileName : kTextFileName, path)) {
    return kStatusCheckMismatch;
  }
  const uint8_t* bytes = Bytes(body);
  size_t count = body.size();
  Area area(WantsQuotedPrintable(mail) ? body.size() + 1 : 0);
  if (WantsQuotedPrintable(mail)) {
    if (area.data() == nullptr) return kStatusCheckMismatch;
    count = DecodeQp(body, area);
    bytes = area.data();
  }
  switch (WriteWhole(destinations, path, bytes, count)) {
    case platform::WriteResult::kWritten:
      return kStatusOk;
    case platform::WriteResult::kCloseFailed:
      return kStatusFailure;  // written completely, but closing failed
    default:
      return kStatusCheckMismatch;
  }
}

Status MimeUnpacker::UnpackMail(std::string_view medonnees, std::string_view mailfolder,
                                std::string_view htmlfolder, std::string_view pjfolder,
                                int32_t foldersarefiles) {
  const size_t nul = medonnees.find('\0');
  if (nul != std::string_view::npos) medonnees = medonnees.substr(0, nul);
  platform::WriteSession session;  // every file synced once, at the end
  const MailDestinations destinations{mailfolder, htmlfolder, pjfolder, foldersarefiles, &session};
  const CharsetHint hint = SubjectCharsetHint(medonnees);
  char delimiter[kDelimiterArea];
  const int32_t p = ExtractBoundary(medonnees, delimiter);
  Status status;
  if (p <= 0) {
    status = UnpackSinglePart(medonnees, destinations);
  } else {
    const WalkLevel top{std::string_view(delimiter), nullptr, 1};
    status = WalkMultipart(medonnees.substr(static_cast<size_t>(p)), top, destinations, hint) == kStatusOk
                 ? kStatusOk
                 : kStatusCheckMismatch;
  }
  // Files written before a failure stay, so the session is finished in every case.
  const bool synced = session.Finish() == platform::WriteResult::kWritten;
  return status == kStatusOk && !synced ? kStatusCheckMismatch : status;
}

}  // namespace korvalin
