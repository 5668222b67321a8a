#include "mail/mime_unpacker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/ascii.h"
#include "base/file_names.h"
#include "base/path_join.h"
#include "mail/body_text.h"
#include "mail/codecs.h"
#include "mail/mime_header.h"
#include "platform/charset_convert.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/folder_names.h"
#include "platform/large_buffer.h"
#include "platform/unicode.h"

namespace korvalin {
namespace {

// The statuses of a failed write: a part written alone fails with -1 whatever stopped it, a
// mail's files with -3, but for a single-part mail's body written completely and not closed (-1).
constexpr platform::WriteStatuses kPartNotWritten = {kStatusFailure, kStatusFailure, kStatusFailure,
                                                     kStatusFailure};
constexpr platform::WriteStatuses kMailNotWritten = {kStatusMimeFailed, kStatusMimeFailed, kStatusMimeFailed,
                                                     kStatusMimeFailed};
constexpr platform::WriteStatuses kBodyNotWritten = {kStatusMimeFailed, kStatusMimeFailed, kStatusMimeFailed,
                                                     kStatusFailure};

bool InHeader(std::string_view needle, std::string_view text, int32_t start = 0) {
  return FindInHeader(needle, text, start) != kNoMatch;
}

bool Anywhere(std::string_view needle, std::string_view text) {
  return FindNoCase(needle, text, 0) != kNoMatch;
}

// A decoding area that frees itself; made without throwing.
class Area {
 public:
  explicit Area(size_t size) : data_(new (std::nothrow) uint8_t[size]), size_(size) {
    platform::AdviseLargeBuffer(data_, size_);
  }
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

// JoinPath writes |folder| + |name| into |path| (kPathMax + 1 bytes). False when it does not fit
// or a part holds a NUL (the path would then name another file).
bool JoinPath(std::string_view folder, std::string_view name, char* path) {
  return JoinWithin({folder, name}, kPathMax, path);
}

// SafeFileName reduces an attachment's name from the mail to a name inside its folder: the final
// component, at most |room| bytes of whole characters, made portable (MakePortableFileName). False for a name that
// would not name a file of its own there: empty, or only dots and blanks ("." and ".." among
// them).
bool SafeFileName(const char* fileName, size_t room, char* out, size_t* length) {
  std::string_view name(fileName);
  const size_t cut = name.find_last_of("\\/:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name.size() > room) name = name.substr(0, Utf8PrefixLength(name, room));  // whole characters
  if (!name.empty()) std::memcpy(out, name.data(), name.size());
  *length = MakePortableFileName(out, name.size(), room);
  return *length > 0;
}

enum class Encoding { kNone, kBase64, kQuotedPrintable };

Encoding TransferEncoding(const ContentFields& fields) {
  if (!fields.hasEncoding) return Encoding::kNone;
  char token[32];
  FirstToken(fields.encoding, token, sizeof token);
  const std::string_view t(token);
  if (t == "base64") return Encoding::kBase64;
  if (t == "quoted-printable") return Encoding::kQuotedPrintable;
  return Encoding::kNone;
}

// A part's header facts that decide where it goes.
struct PartFacts {
  char type[128] = {};      // media type, lower case; empty without Content-Type
  size_t typeAt = 0;        // where Content-Type's value starts in the header
  std::string_view typeValue;
  bool hasType = false;
  bool attachment = false;  // Content-Disposition: attachment
  Encoding encoding = Encoding::kNone;
  char name[kFileNameArea] = {};
};

void ReadFacts(std::string_view header, std::string_view mailCharset, PartFacts* facts) {
  const ContentFields fields = ReadContentFields(header);
  facts->hasType = fields.hasType;
  facts->typeAt = fields.typeAt;
  facts->typeValue = fields.type;
  if (fields.hasType) FirstToken(fields.type, facts->type, sizeof facts->type);
  char disposition[32] = {};
  if (fields.hasDisposition) FirstToken(fields.disposition, disposition, sizeof disposition);
  facts->attachment = std::string_view(disposition) == "attachment";
  facts->encoding = TransferEncoding(fields);
  DecodeAttachmentName(fields, mailCharset, facts->name);
}

bool IsMultipartType(std::string_view type) { return type.substr(0, 10) == "multipart/"; }

// ReadBoundary gives the delimiter of a multipart whose Content-Type value |value| starts at
// |typeAt| in |header|, and the position in |header| after which its body is searched:
// ExtractBoundary's reading, else the parameter written with blanks around its "=" (either side).
bool ReadBoundary(std::string_view header, size_t typeAt, std::string_view value, char* delimiter, size_t* after) {
  const int32_t p = MimeUnpacker::ExtractBoundary(header.substr(typeAt), delimiter);
  // An empty value is a parameter written with a blank after its "=" (boundary= "x").
  if (p > 0 && delimiter[2] != 0) {
    *after = typeAt + static_cast<size_t>(p);
    return true;
  }
  char boundary[kDelimiterArea];
  if (!ParameterText(value, "boundary", boundary, sizeof boundary)) return false;
  const size_t n = std::min(std::strlen(boundary), kBoundaryValueMax);
  delimiter[0] = '-';
  delimiter[1] = '-';
  std::memcpy(delimiter + 2, boundary, n);
  delimiter[2 + n] = 0;
  *after = typeAt + value.size();
  return true;
}

// Decodes an attachment's body by its transfer encoding into |area|; the length produced.
Status DecodeAttachment(Encoding encoding, std::string_view body, const Area& area, size_t* count) {
  switch (encoding) {
    case Encoding::kBase64: {
      int32_t bad = 0;
      return DecodeBase64(body, area, count, &bad);
    }
    case Encoding::kQuotedPrintable:
      *count = DecodeQuotedPrintableLenient(body, area.data());
      return kStatusOk;
    case Encoding::kNone:
      break;
  }
  *count = CopyBody(body, area);
  return kStatusOk;
}

// Attachments from this size on are handed to the writer piece by piece.
constexpr size_t kDecodeInPiecesFrom = size_t{1} << 20;

// An attachment's body decoded by its transfer encoding, a piece at a time, with the bytes
// DecodeAttachment gives.
class DecodedContent final : public PartContent {
 public:
  DecodedContent(Encoding encoding, std::string_view body) : encoding_(encoding), body_(body) {}
  size_t Next(uint8_t* into, size_t room) override {
    switch (encoding_) {
      case Encoding::kQuotedPrintable:
        return DecodeQuotedPrintableLenientPart(body_, &at_, into, room);
      case Encoding::kBase64:
        // |room| symbols give at most |room| bytes, whatever the group that is under way; a
        // stretch of only blanks or bad characters gives none, so the next is read.
        while (at_ < body_.size()) {
          const size_t take = std::min(room, body_.size() - at_);
          size_t produced = room;
          if (Base64Decode(Bytes(body_) + at_, take, into, &produced, &state_, nullptr) != kStatusOk) return 0;
          at_ += take;
          if (produced > 0) return produced;
        }
        return 0;
      case Encoding::kNone:
        break;
    }
    const size_t take = std::min(room, body_.size() - at_);
    if (take > 0) std::memcpy(into, body_.data() + at_, take);
    at_ += take;
    return take;
  }

 private:
  Encoding encoding_;
  std::string_view body_;
  size_t at_ = 0;
  Base64DecodeState state_;
};

// The disk writer behind every unpacker that is given none: one session per call, so that a new
// file is written in place, an existing one is replaced once the new one is complete (a failure
// leaves an existing file whole and nothing new behind), and all are synced once, at the end.
class DiskWriter final : public PartWriter {
 public:
  platform::WriteResult WriteWhole(const char* path, const uint8_t* bytes, size_t count) override {
    return session_.Write(path, bytes, count);
  }
  platform::WriteResult Finish() override { return session_.Finish(); }

 private:
  platform::WriteSession session_;
};

// JoinName places an attachment's name in |destination|: the name made safe and portable,
// cut to the room left, held to the host's code page when |form| says so, and, with |claims|,
// made unique among the names of this call.
bool JoinName(std::string_view destination, const char* fileName, NameForm form, ClaimedNames* claims,
              PartWriter* writer, char* path) {
  if (destination.size() >= kPathMax) return false;
  char name[kFileNameArea];
  size_t length = 0;
  const size_t room = std::min(kPathMax - destination.size(), sizeof name - 1);
  if (fileName == nullptr || !SafeFileName(fileName, room, name, &length)) return false;
  if (form == NameForm::kHostCodePage) length = platform::FitHostCodePage(name, length);
  // The writer is asked about each name in its folder: one that opens another file is taken.
  struct Folder {
    std::string_view destination;
    PartWriter* writer;
  } folder{destination, writer};
  const NameTaken taken{[](void* context, const char* candidate, size_t size) {
                          const auto* f = static_cast<const Folder*>(context);
                          char full[kPathMax + 1];
                          return JoinPath(f->destination, std::string_view(candidate, size), full) &&
                                 f->writer->Taken(full);
                        },
                        &folder};
  if (claims != nullptr && claims->Claim(name, &length, room, SIZE_MAX, writer != nullptr ? &taken : nullptr) != kStatusOk) {
    return false;
  }
  return JoinPath(destination, std::string_view(name, length), path);
}

}  // namespace

// What one UnpackMail call carries through its walk.
struct MimeUnpacker::Call {
  MailDestinations destinations;
  TextOutput textOutput = TextOutput::kHost;
  char mailCharset[48] = {};  // for names in raw 8-bit bytes that are not UTF-8
  PartWriter* writer = nullptr;
  NameForm names = NameForm::kUnicode;
  // Names clash as the folder compares them: by Unicode case.
  ClaimedNames claims[3]{ClaimedNames(platform::FoldCaseUtf8), ClaimedNames(platform::FoldCaseUtf8),
                         ClaimedNames(platform::FoldCaseUtf8)};
  std::string_view claimFolders[3];
  int claimFolderCount = 0;
  int partNumber = 0;
  bool textTaken = false;
  bool htmlTaken = false;
  bool rtfTaken = false;
  bool handled = false;  // a part was written, or was not wanted
  bool failed = false;   // a part could not be written

  void Record(bool written) { (written ? handled : failed) = true; }

  // The names claimed in |folder|: one record per distinct destination folder.
  ClaimedNames* ClaimsFor(std::string_view folder) {
    for (int i = 0; i < claimFolderCount; ++i) {
      if (claimFolders[i] == folder) return &claims[i];
    }
    if (claimFolderCount == 3) return nullptr;
    claimFolders[claimFolderCount] = folder;
    return &claims[claimFolderCount++];
  }
  void Claim(std::string_view folder, const char* name) {
    ClaimedNames* c = ClaimsFor(folder);
    char copy[kFileNameArea];
    size_t length = std::strlen(name);
    std::memcpy(copy, name, length);
    if (c != nullptr) (void)c->Claim(copy, &length, sizeof copy - 1);
  }
};


bool PartWriter::Taken(const char* path) { return platform::OpensAnotherName(path); }

platform::WriteResult PartWriter::WriteContent(const char* path, PartContent* content, size_t bound) {
  constexpr size_t kPiece = 64;  // the least room Next is given
  Area area(bound + kPiece);
  if (area.data() == nullptr) return platform::WriteResult::kNoMemory;
  size_t count = 0;
  for (;;) {
    const size_t n = content->Next(area.data() + count, area.size() - count);
    if (n == 0) break;
    count += n;
    if (area.size() - count < kPiece) return platform::WriteResult::kNoMemory;  // more than |bound|
  }
  return WriteWhole(path, area.data(), count);
}

CharsetHint MimeUnpacker::SubjectCharsetHint(std::string_view mail) {
  const int32_t s = FindInHeader("Subject: ", mail, 0);
  const size_t h = HeaderEnd(mail);
  if (s == kNoMatch || h == std::string_view::npos || static_cast<size_t>(s) >= h) return CharsetHint::None;
  const size_t e = mail.find_first_of("\r\n", static_cast<size_t>(s));
  if (e == std::string_view::npos) return CharsetHint::None;
  size_t length = e - static_cast<size_t>(s);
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
  } else if (IsLineEnd(text[i])) {
    form = Form::kNextLine;
    i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    // A folded line: its blanks lead the value, which may be quoted.
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i < text.size() && text[i] == '"') {
      form = Form::kQuoted;
      ++i;
    }
  }
  size_t kept = 0;
  delimiter[0] = '-';
  delimiter[1] = '-';
  for (; i < text.size(); ++i) {
    const char b = text[i];
    const bool ends = (form == Form::kQuoted && b == '"') || (form == Form::kNextLine && IsLineEnd(b)) ||
                      (form == Form::kPlain && (b == ';' || IsBlank(b))) || (IsLineEnd(b) && kept > 0);
    if (ends) {
      delimiter[2 + kept] = 0;
      return static_cast<int32_t>(i);
    }
    if (!IsLineEnd(b) && kept < kBoundaryValueMax) delimiter[2 + kept++] = b;
  }
  delimiter[0] = 0;
  return 0;
}

void MimeUnpacker::ExtractFileName(std::string_view header, char* name) {
  DecodeAttachmentName(ReadContentFields(header), {}, name);
}

namespace {

// IsFieldLine says whether the line at |text|[at] (up to |eol|) is a header field ("Name:", the
// name of printable bytes and blanks before the colon allowed) or continues one (a leading blank).
bool IsFieldLine(std::string_view text, size_t at, size_t eol) {
  if (at < eol && IsBlank(text[at])) return true;
  size_t i = at;
  while (i < eol && static_cast<uint8_t>(text[i]) > 32 && static_cast<uint8_t>(text[i]) < 127 && text[i] != ':') ++i;
  if (i == at) return false;
  while (i < eol && IsBlank(text[i])) ++i;
  return i < eol && text[i] == ':';
}

// PartBodyStart is BodyStart, except that the header also ends at the first line that is neither
// a field nor a continuation: such a line is the body's first, as mail readers take it (a header
// that lacks its blank line, a text without header). |afterDelimiter|: the text's first line is
// the rest of a delimiter line, not a header line. A mail's own first line may be the mbox
// "From " line.
size_t PartBodyStart(std::string_view text, bool afterDelimiter) {
  const size_t blank = BodyStart(text);
  const size_t end = blank == 0 ? text.size() : blank;
  size_t line = 0;
  if (afterDelimiter || text.substr(0, 5) == "From ") {
    line = text.find('\n');
    line = line == std::string_view::npos ? text.size() : line + 1;
  }
  for (; line < end;) {
    size_t eol = text.find('\n', line);
    if (eol == std::string_view::npos) eol = text.size();
    const size_t content = eol > line && text[eol - 1] == '\r' ? eol - 1 : eol;
    if (content == line) break;  // the blank line
    if (!IsFieldLine(text, line, content)) return line;
    line = eol + 1;
  }
  return blank;
}

// DecodeBody decodes a body part (the mail's text, HTML or RTF) by the transfer encoding its
// header declares: base64 or quoted-printable is decoded, any other (7bit, 8bit, binary, none)
// taken as it stands. A text part's bytes are then read in their charset and written as
// |output| asks (ConvertBodyText); HTML and RTF keep their bytes, which their own markup
// describes. |*bytes| (new[]) goes to the caller.
Status DecodeBody(std::string_view header, std::string_view body, PartKind kind, std::string_view mailCharset,
                  TextOutput output, uint8_t** bytes, size_t* produced) {
  const ContentFields fields = ReadContentFields(header);
  const Encoding encoding = TransferEncoding(fields);
  char partCharset[48] = {};
  if (fields.hasType) (void)ParameterText(fields.type, "charset", partCharset, sizeof partCharset);
  const std::string_view charset = BodyTextCharset(partCharset, mailCharset);
  // UTF-16 text has no line break of its own before the next delimiter: the one there is the
  // delimiter's.
  if (kind == PartKind::Text && encoding != Encoding::kBase64 && IsUtf16Charset(charset)) {
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  }
  Area area(body.size() + 100);
  if (area.data() == nullptr) return kStatusNoMemory;
  size_t count = 0;
  if (encoding == Encoding::kBase64) {
    int32_t bad = 0;
    const Status status = DecodeBase64(body, area, &count, &bad);
    if (status != kStatusOk) return status;
  } else if (encoding == Encoding::kQuotedPrintable) {
    // As mail programs read it: hexadecimal of either case, soft line breaks after CR LF or LF,
    // and an "=" that starts no escape kept.
    count = DecodeQuotedPrintableLenient(body, area.data());
  } else {
    count = CopyBody(body, area);
  }
  if (kind != PartKind::Text) {
    *bytes = area.release();
    *produced = count;
    return kStatusOk;
  }
  return ConvertBodyText({reinterpret_cast<const char*>(area.data()), count}, charset, partCharset[0] != 0, output,
                         bytes, produced)
             ? kStatusOk
             : kStatusNoMemory;
}

// LooksLikeHtml: a text whose content is an HTML document ("<html>" and "</html>" anywhere).
bool LooksLikeHtml(std::string_view text) { return Anywhere("<html>", text) && Anywhere("</html>", text); }

}  // namespace

Status MimeUnpacker::WritePart(PartKind kind, const MailDestinations& destinations,
                               const uint8_t* bytes, size_t count, const char* fileName) {
  DiskWriter disk;
  Call call;
  call.destinations = destinations;
  call.writer = &disk;
  const Status status = WriteInCall(kind, bytes, count, fileName, &call);
  const Status finished = platform::StatusOfWrite(disk.Finish(), kPartNotWritten);
  return status != kStatusOk ? status : finished;
}

// PathInCall names the file of |kind| within one call, in folder mode with an attachment's name
// claimed in its folder; |*wanted| false: a body file mode does not take (nothing to write).
bool MimeUnpacker::PathInCall(PartKind kind, const char* fileName, Call* call, char* path, bool* wanted) {
  const MailDestinations& destinations = call->destinations;
  std::string_view destination;
  const char* fixedName = nullptr;
  *wanted = true;
  switch (kind) {
    case PartKind::Text:
      destination = destinations.textFolder;
      fixedName = kTextFileName;
      break;
    case PartKind::Html:
      destination = destinations.htmlFolder;
      fixedName = kHtmlFileName;
      break;
    case PartKind::Rtf:
      destination = destinations.attachmentFolder;
      fixedName = kRtfFileName;
      break;
    case PartKind::Attachment:
      destination = destinations.attachmentFolder;
      break;
  }
  if (destinations.foldersAreFiles != 0) {
    if ((kind == PartKind::Text || kind == PartKind::Html) && destination.empty()) {
      *wanted = false;
      return true;
    }
    return JoinPath(destination, {}, path);
  }
  if (fixedName != nullptr) return JoinPath(destination, fixedName, path);
  ClaimedNames* claims = call->claimFolderCount > 0 ? call->ClaimsFor(destination) : nullptr;
  return JoinName(destination, fileName, call->names, claims, call->writer, path);
}

// WriteInCall is WritePart within one call: through the call's writer, and in folder mode with
// an attachment's name claimed in its folder.
Status MimeUnpacker::WriteInCall(PartKind kind, const uint8_t* bytes, size_t count, const char* fileName,
                                 Call* call) {
  char path[kPathMax + 1];
  bool wanted = true;
  if (!PathInCall(kind, fileName, call, path, &wanted)) return kStatusFailure;
  if (!wanted) return kStatusOk;
  return platform::StatusOfWrite(call->writer->WriteWhole(path, bytes, count), kPartNotWritten);
}

Status MimeUnpacker::WriteDecodedInCall(int encoding, std::string_view body, const char* fileName, Call* call) {
  char path[kPathMax + 1];
  bool wanted = true;
  if (!PathInCall(PartKind::Attachment, fileName, call, path, &wanted)) return kStatusFailure;
  DecodedContent content(static_cast<Encoding>(encoding), body);
  return platform::StatusOfWrite(call->writer->WriteContent(path, &content, body.size()), kPartNotWritten);
}

namespace {

// FindDelimiterLine gives the position of the first |delimiter| at or after |from| that starts a
// line of |text| (at its start or after an LF) and is followed by "--", a blank, a line end or
// the text's end; npos when there is none. |*closing| tells whether "--" followed.
size_t FindDelimiterLine(std::string_view text, std::string_view delimiter, size_t from, bool* closing) {
  while (from <= text.size()) {
    const int32_t found = FindNoCase(delimiter, text, static_cast<int32_t>(std::min<size_t>(from, INT32_MAX)));
    if (found == kNoMatch) return std::string_view::npos;
    const auto p = static_cast<size_t>(found);
    if (p == 0 || text[p - 1] == '\n') {
      const size_t after = p + delimiter.size();
      if (after + 1 < text.size() && text[after] == '-' && text[after + 1] == '-') {
        *closing = true;
        return p;
      }
      if (after == text.size() || IsBlank(text[after]) || IsLineEnd(text[after])) {
        *closing = false;
        return p;
      }
    }
    from = p + 1;
  }
  return std::string_view::npos;
}

}  // namespace

bool MimeUnpacker::WalkMultipart(std::string_view text, const WalkLevel& level, Call* call) {
  const std::string_view delimiter = level.delimiter;
  bool closing = false;
  size_t current = FindDelimiterLine(text, delimiter, 0, &closing);
  if (current == std::string_view::npos || closing) return false;  // no part begins
  bool first = true;
  while (!closing) {
    bool nextClosing = false;
    const size_t next = FindDelimiterLine(text, delimiter, current + delimiter.size(), &nextClosing);
    const size_t end = next == std::string_view::npos ? text.size() : next;
    // The first part starts after its delimiter, every later one at it; each keeps the line
    // break before the next delimiter.
    const size_t start = first ? current + delimiter.size() : current;
    HandlePart(text.substr(start, end - start), level, call);
    if (next == std::string_view::npos) break;
    first = false;
    current = next;
    closing = nextClosing;
  }
  return true;
}

// WriteAttachmentInCall writes an attachment decoded from |body| by |encoding| (one of
// Encoding's) under |name|, and, when that name cannot be used and |fallback| allows, under
// |generated|. Large bodies are decoded piece by piece as the writer takes them.
bool MimeUnpacker::WriteAttachmentInCall(int encoding, std::string_view body, const char* name,
                                         const char* generated, bool fallback, Call* call) {
  const bool named = name != nullptr && name[0] != 0;
  if (body.size() >= kDecodeInPiecesFrom) {
    return WriteDecodedInCall(encoding, body, named ? name : generated, call) == kStatusOk ||
           (named && fallback && WriteDecodedInCall(encoding, body, generated, call) == kStatusOk);
  }
  Area area(body.size() + 100);
  size_t count = 0;
  if (area.data() == nullptr || DecodeAttachment(static_cast<Encoding>(encoding), body, area, &count) != kStatusOk) {
    return false;
  }
  return WriteInCall(PartKind::Attachment, area.data(), count, named ? name : generated, call) == kStatusOk ||
         (named && fallback && WriteInCall(PartKind::Attachment, area.data(), count, generated, call) == kStatusOk);
}

// WalkNested walks a multipart part for its own parts; false when it has none to walk (no
// boundary, one that repeats an enclosing one, or no part begins), and the part is then a leaf.
bool MimeUnpacker::WalkNested(std::string_view part, std::string_view header, size_t typeAt,
                              std::string_view typeValue, const WalkLevel& level, Call* call) {
  char nested[kDelimiterArea];
  size_t after = 0;
  if (!ReadBoundary(header, typeAt, typeValue, nested, &after)) return false;
  const std::string_view nestedText(nested);
  for (const WalkLevel* l = &level; l != nullptr; l = l->outer) {
    if (EqualNoCaseAscii(l->delimiter, nestedText)) return false;
  }
  const WalkLevel inner{nestedText, &level, level.depth + 1};
  return WalkMultipart(part.substr(after), inner, call);
}

// HandleBodyPart writes the first text, HTML or RTF part of the mail to its body file; a text
// whose content is an HTML document is also the HTML body when the mail has none yet. True when
// the part is done with; false for a further text that a folder keeps as an attachment.
bool MimeUnpacker::HandleBodyPart(std::string_view part, std::string_view header, std::string_view body,
                                  PartKind kind, Call* call) {
  bool* taken = kind == PartKind::Html ? &call->htmlTaken : kind == PartKind::Rtf ? &call->rtfTaken : &call->textTaken;
  const bool htmlCopy = kind == PartKind::Text && !call->htmlTaken && LooksLikeHtml(part);
  if (htmlCopy) {
    call->htmlTaken = true;
    WriteBodyInCall(PartKind::Html, header, body, call);
  }
  if (!*taken) {
    *taken = true;
    WriteBodyInCall(kind, header, body, call);
    return true;
  }
  // A further text of the mail: in a folder it is kept as an attachment of its own; in file
  // mode it would replace the attachment file, so it is not wanted.
  if (htmlCopy || call->destinations.foldersAreFiles != 0) {
    call->handled = true;
    return true;
  }
  return false;
}

// WriteBodyInCall decodes a body part as |kind| and writes it to that kind's file.
void MimeUnpacker::WriteBodyInCall(PartKind kind, std::string_view header, std::string_view body, Call* call) {
  uint8_t* bytes = nullptr;
  size_t count = 0;
  if (DecodeBody(header, body, kind, call->mailCharset, call->textOutput, &bytes, &count) != kStatusOk) {
    call->Record(false);
    return;
  }
  call->Record(WriteInCall(kind, bytes, count, nullptr, call) == kStatusOk);
  delete[] bytes;
}

void MimeUnpacker::HandlePart(std::string_view part, const WalkLevel& level, Call* call) {
  // A part without a blank line or a line of body is all header.
  size_t h = PartBodyStart(part, level.delimiter.size() > 0);
  if (h == 0) h = part.size();
  const std::string_view header = part.substr(0, h);
  const std::string_view body = part.substr(h);
  const int number = ++call->partNumber;
  PartFacts facts;
  ReadFacts(header, call->mailCharset, &facts);
  const std::string_view type(facts.type);
  const bool multipart =
      IsMultipartType(type) || (facts.hasType && InHeader("multipart/", header, static_cast<int32_t>(facts.typeAt)));
  if (multipart && level.depth < kNestingMax &&
      WalkNested(part, header, facts.typeAt, facts.typeValue, level, call)) {
    return;
  }
  const bool named = facts.name[0] != 0;
  const auto encoding = static_cast<int>(facts.encoding);
  char generated[32];
  if (type == "message/rfc822" && level.depth < kNestingMax) {
    // A forwarded message is walked for its own parts; one that comes as a named file, or
    // encoded, is also (or only) kept whole.
    const bool encoded = facts.encoding != Encoding::kNone;
    if (named || facts.attachment || encoded) {
      std::snprintf(generated, sizeof generated, "attachment-%d.eml", number);
      call->Record(WriteAttachmentInCall(encoding, body, facts.name, generated, true, call));
    }
    if (!encoded) {
      const WalkLevel inner{{}, &level, level.depth + 1};
      HandlePart(body, inner, call);
    }
    return;
  }
  const bool blank = body.find_first_not_of(" \t\r\n") == std::string_view::npos;
  if (!facts.hasType && !facts.attachment && !named && blank) return;  // an empty part between two delimiters
  if (multipart) {
    // A container that could not be walked is never the body: an empty one is dropped, any
    // other kept whole as a file, so that no text of it is lost.
    if (blank) return;
    std::snprintf(generated, sizeof generated, "attachment-%d.txt", number);
    call->Record(WriteAttachmentInCall(encoding, body, facts.name, generated, true, call));
    return;
  }
  const bool rtf = type == "application/rtf" || InHeader("Content-Type: application/rtf", header);
  // Without Content-Type a part is text/plain.
  const bool text = type.empty() || type == "text/plain";
  const PartKind kind = rtf ? PartKind::Rtf : type == "text/html" ? PartKind::Html : PartKind::Text;
  if (!named && !facts.attachment && (text || rtf || kind == PartKind::Html) &&
      HandleBodyPart(part, header, body, kind, call)) {
    return;
  }
  std::snprintf(generated, sizeof generated, "attachment-%d%s", number,
                ExtensionFor(type.empty() && !facts.hasType ? std::string_view("text/plain") : type));
  // A name that cannot be used in the folder leaves the part its generated name.
  const bool folders = call->destinations.foldersAreFiles == 0;
  call->Record(WriteAttachmentInCall(encoding, body, facts.name, generated, folders, call));
}

// UnpackSmime writes a single-part S/MIME object, decoded, to pjfolder: into it under |name| (or
// smime.p7m) when it is a folder, else as the file it names.
Status MimeUnpacker::UnpackSmime(std::string_view body, const char* name, Call* call) {
  Area area(body.size() + 100);
  if (area.data() == nullptr) return kStatusMimeFailed;
  size_t count = 0;
  int32_t bad = 0;
  if (DecodeBase64(body, area, &count, &bad) != kStatusOk) return kStatusMimeFailed;
  const std::string_view pj = call->destinations.attachmentFolder;
  char path[kPathMax + 1];
  // A folder (its path ends with a separator) holds the object under its name; any other
  // path is the object's file.
  if (call->destinations.foldersAreFiles == 0 && !pj.empty() && (pj.back() == '/' || pj.back() == '\\')) {
    if (!JoinName(pj, name[0] != 0 ? name : kSmimeFileName, call->names, nullptr, nullptr, path) &&
        !JoinName(pj, kSmimeFileName, call->names, nullptr, nullptr, path)) {
      return kStatusMimeFailed;
    }
  } else if (!JoinPath(pj, {}, path)) {
    return kStatusMimeFailed;
  }
  return platform::StatusOfWrite(call->writer->WriteWhole(path, area.data(), count), kMailNotWritten);
}

Status MimeUnpacker::UnpackSinglePart(std::string_view mail, Call* call) {
  const MailDestinations& destinations = call->destinations;
  const size_t h = PartBodyStart(mail, false);
  const std::string_view header = mail.substr(0, h);
  const std::string_view body = mail.substr(h);
  PartFacts facts;
  ReadFacts(header, call->mailCharset, &facts);
  // An S/MIME object by its own Content-Type; a mail without one, by the type named anywhere.
  const std::string_view type(facts.type);
  const bool smime = facts.hasType
                         ? type == "application/pkcs7-mime" || type == "application/x-pkcs7-mime"
                         : Anywhere("application/x-pkcs7-mime", mail) || Anywhere("application/pkcs7-mime", mail);
  if (smime) return UnpackSmime(body, facts.name, call);
  // A body that is the attachment itself: one sent as an attachment, or of a type that is no text.
  const bool textual = type.empty() || type.substr(0, 5) == "text/" || IsMultipartType(type) ||
                       type.substr(0, 8) == "message/";
  if (facts.attachment || !textual) {
    call->partNumber = 1;
    char generated[32];
    std::snprintf(generated, sizeof generated, "attachment-1%s", ExtensionFor(type));
    return WriteAttachmentInCall(static_cast<int>(facts.encoding), body, facts.name, generated, true, call)
               ? kStatusOk
               : kStatusMimeFailed;
  }
  if (type == "message/rfc822" && facts.encoding == Encoding::kNone) {
    // A mail that is one forwarded message: that message's own parts.
    const WalkLevel inner{{}, nullptr, 2};
    HandlePart(body, inner, call);
    return call->handled && !call->failed ? kStatusOk : kStatusMimeFailed;
  }
  // The body is text/plain unless it says text/html; a text that is an HTML document is both.
  const PartKind kind = type == "text/html" ? PartKind::Html : PartKind::Text;
  const bool htmlCopy = kind == PartKind::Text && (type.empty() || type == "text/plain") && LooksLikeHtml(mail);
  // |*wanted| false: file mode with no destination for this kind.
  auto write = [&](PartKind k, bool* wanted) -> Status {
    const bool html = k == PartKind::Html;
    const std::string_view destination = html ? destinations.htmlFolder : destinations.textFolder;
    char path[kPathMax + 1];
    *wanted = true;
    if (destinations.foldersAreFiles != 0) {
      if (destination.empty()) {
        *wanted = false;
        return kStatusMimeFailed;
      }
      if (!JoinPath(destination, {}, path)) return kStatusMimeFailed;
    } else if (!JoinPath(destination, html ? kHtmlFileName : kTextFileName, path)) {
      return kStatusMimeFailed;
    }
    uint8_t* bytes = nullptr;
    size_t count = 0;
    if (DecodeBody(header, body, k, call->mailCharset, call->textOutput, &bytes, &count) != kStatusOk) {
      return kStatusMimeFailed;
    }
    const Status status = platform::StatusOfWrite(call->writer->WriteWhole(path, bytes, count), kBodyNotWritten);
    delete[] bytes;
    return status;
  };
  bool wanted = false;
  Status status = write(kind, &wanted);
  if (htmlCopy) {
    bool htmlWanted = false;
    const Status html = write(PartKind::Html, &htmlWanted);
    if (!wanted || (status == kStatusOk && htmlWanted)) status = html;
  }
  return status;
}

Status MimeUnpacker::UnpackMail(std::string_view medonnees, std::string_view mailfolder,
                                std::string_view htmlfolder, std::string_view pjfolder,
                                int32_t foldersarefiles) {
  const size_t nul = medonnees.find('\0');
  if (nul != std::string_view::npos) medonnees = medonnees.substr(0, nul);
  DiskWriter disk;
  Call call;
  call.destinations = MailDestinations{mailfolder, htmlfolder, pjfolder, foldersarefiles};
  call.writer = writer_ != nullptr ? writer_ : &disk;
  call.textOutput = textOutput_;
  call.names = names_;
  if (foldersarefiles == 0) {
    // The body files keep their names: an attachment of the same name in their folder yields.
    call.Claim(mailfolder, kTextFileName);
    call.Claim(htmlfolder, kHtmlFileName);
    call.Claim(pjfolder, kRtfFileName);
  }
  // The boundary of the mail's own Content-Type; only a mail without that field is searched
  // for a "boundary=" anywhere.
  const size_t h = PartBodyStart(medonnees, false);
  const std::string_view header = medonnees.substr(0, h);
  std::string_view value;
  size_t typeAt = 0;
  const bool hasType = h > 0 && FieldValue(header, "Content-Type", &value, &typeAt);
  char type[128] = {};
  if (hasType) FirstToken(value, type, sizeof type);
  if (hasType) (void)ParameterText(value, "charset", call.mailCharset, sizeof call.mailCharset);
  if (call.mailCharset[0] == 0) SubjectCharset(header, call.mailCharset, sizeof call.mailCharset);
  char delimiter[kDelimiterArea];
  int32_t p = 0;
  size_t from = 0;
  bool multipart = false;
  if (hasType) {
    if (IsMultipartType(type) || InHeader("multipart/", header, static_cast<int32_t>(typeAt))) {
      multipart = ReadBoundary(header, typeAt, value, delimiter, &from);
    }
  } else {
    p = ExtractBoundary(medonnees, delimiter);
    multipart = p > 0;
    from = static_cast<size_t>(p);
  }
  Status status = kStatusMimeFailed;
  const WalkLevel top{std::string_view(delimiter), nullptr, 1};
  if (multipart && WalkMultipart(medonnees.substr(from), top, &call)) {
    status = call.handled && !call.failed ? kStatusOk : kStatusMimeFailed;
  } else {
    status = UnpackSinglePart(medonnees, &call);
  }
  // Files written before a failure stay, so the writer is finished in every case; a mail whose
  // files did not reach the disk was not unpacked.
  const Status finished = platform::StatusOfWrite(call.writer->Finish(), kMailNotWritten);
  return status != kStatusOk ? status : finished;
}

}  // namespace korvalin
