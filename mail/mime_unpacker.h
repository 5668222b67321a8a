// MimeUnpacker: unpacks one received mail held in memory into files: the plain-text body
// ("corps.txt"), the HTML body ("corps.html"), an RTF body ("message.rtf") and the attachments,
// or, for a message that is one S/MIME object, its decoded content.
//
// Header tests are FindInHeader searches (case-insensitive, exact spacing, header block only) of
// a part's own header block; content tests are FindNoCase searches of the whole part. A new file
// is written in place; an existing one is replaced once the new one is complete; every file is
// on the disk before the call returns: files written before a failure stay, a file that fails
// leaves nothing (an existing file of its name stays whole).
// Cost: each level of nesting (multipart or message) reads the mail a bounded number of times, so
// a mail of n bytes costs O(n) per level, whatever its number of parts; nesting is bounded at 16
// levels.
//
// mail/ holds the mail codecs, SHA-1 and digests, header words and this unpacker; it uses base/
// and platform/ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/file_names.h"
#include "base/status.h"
#include "mail/body_text.h"
#include "mail/header_words.h"
#include "mail/mime_header.h"
#include "platform/file_io.h"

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
inline constexpr size_t kFileNameArea = kNameArea;  // decoded name in UTF-8, NUL
inline constexpr size_t kSubjectMax = 255;         // Subject line bytes read
inline constexpr int kNestingMax = 16;             // multipart and message levels, the mail's own included

inline constexpr char kTextFileName[] = "corps.txt";
inline constexpr char kHtmlFileName[] = "corps.html";
inline constexpr char kRtfFileName[] = "message.rtf";
inline constexpr char kSmimeFileName[] = "smime.p7m";  // a single-part S/MIME object in a folder

// The three destinations and how to read them: folders (each ends with the path separator, and
// file names are appended directly) when foldersAreFiles is 0, complete file paths otherwise.
// They are the host's mailfolder, htmlfolder, pjfolder and foldersarefiles.
struct MailDestinations {
  std::string_view textFolder;        // corps.txt
  std::string_view htmlFolder;        // corps.html
  std::string_view attachmentFolder;  // attachments, message.rtf, S/MIME objects
  int32_t foldersAreFiles = 0;
};

// PartWriter is where the unpacker's files go: WriteWhole makes |count| bytes the whole content
// of |path| (kWritten, or the cause it failed); Finish is called once at the end of each
// UnpackMail, written files or not, and makes them durable. The default writes through one
// platform::WriteSession per call; tests and fuzzing hand in one that keeps files in memory.
//
// A large attachment comes to WriteContent, decoded piece by piece as the writer asks for it, so
// that a writer may put each piece on its way to the disk while the next is decoded.
class PartContent {
 public:
  virtual ~PartContent() = default;
  // Next puts the next decoded bytes, at most |room| (at least 64), at |into| and gives their
  // count; 0 once every byte has been given.
  virtual size_t Next(uint8_t* into, size_t room) = 0;
};

class PartWriter {
 public:
  virtual ~PartWriter() = default;
  virtual platform::WriteResult WriteWhole(const char* path, const uint8_t* bytes, size_t count) = 0;
  // WriteContent makes the bytes of |content|, at most |bound| of them, the whole content of
  // |path|, as WriteWhole would. The default gathers them and hands them to WriteWhole.
  virtual platform::WriteResult WriteContent(const char* path, PartContent* content, size_t bound);
  virtual platform::WriteResult Finish() { return platform::WriteResult::kWritten; }
  // Taken says whether |path| would open a file that its folder holds under another name (a
  // short name of a longer one, platform::OpensAnotherName), so that a part of that name is
  // numbered rather than written over it. Writers that keep files elsewhere say false.
  virtual bool Taken(const char* path);
};

class MimeUnpacker {
 public:
  // |writer| (not owned) receives every file; null: the files are written to disk. |textOutput|
  // is the encoding of the text body: the host's code page for the plug-in, UTF-8 for the
  // command. |names| says which characters an attachment's name may keep (NameForm): the
  // plug-in's only those of the host's ANSI code page, every other one as '_'.
  explicit MimeUnpacker(PartWriter* writer = nullptr, TextOutput textOutput = TextOutput::kHost,
                        NameForm names = NameForm::kUnicode)
      : writer_(writer), textOutput_(textOutput), names_(names) {}
  virtual ~MimeUnpacker() = default;
  MimeUnpacker(const MimeUnpacker&) = delete;
  MimeUnpacker& operator=(const MimeUnpacker&) = delete;

  // UnpackMail writes the parts of |medonnees| (read up to its first NUL) to the destinations.
  // The first text/plain part (a part without Content-Type is one) that is neither named nor an
  // attachment, in the order of the mail, is the text body (corps.txt); the first such text/html
  // part the HTML body (corps.html), and a text that is an HTML document is both; the first such
  // RTF part message.rtf. A body is decoded by the transfer encoding its part declares (base64,
  // quoted-printable; any other is taken as it stands); the text body is read in its charset
  // (BodyTextCharset, ConvertBodyText) and written as the unpacker's TextOutput says; HTML and
  // RTF keep their bytes. A multipart that cannot be walked is never a body: an empty one is
  // dropped, any other kept whole as "attachment-N.txt". A header ends at its blank line or at
  // its first line that is no header field. Every other part is written as an attachment file,
  // under its own name (Content-Disposition filename, else Content-Type name, RFC 2231 and
  // RFC 2047 forms decoded) or, without one, as
  // "attachment-N.ext" (N the part's number in the mail, the extension from its type). Names are
  // decoded into UTF-8 (DecodeAttachmentName), made portable, and in folder mode a name already
  // written in this call (the body files included, any case), or one that opens a file the folder
  // holds under another name (PartWriter::Taken), becomes "name (2).ext". Nested messages (message/rfc822) are walked like
  // multiparts. Line ends may be CR LF or LF. A multipart without its closing delimiter ends at
  // the mail's end; one without its first delimiter is read as a single part.
  // Status: 0 when its parts were written (in file mode, a part may also be not wanted), even
  // when some part was empty or had no name; -3 when no part could be written, or a file that
  // was to be written failed (a full disk, a folder that cannot take it); -1 only for a
  // single-part text body written completely whose file then failed to close.
  [[nodiscard]] virtual Status UnpackMail(std::string_view medonnees, std::string_view mailfolder,
                                          std::string_view htmlfolder, std::string_view pjfolder,
                                          int32_t foldersarefiles);

  // SubjectCharsetHint is the hint of the encoded words on the first physical line of the
  // "Subject: " header (at most 255 bytes), when that header comes before the blank line that
  // ends the header block (CR LF CR LF, or LF LF); None otherwise. It decides no decoding.
  static CharsetHint SubjectCharsetHint(std::string_view mail);

  // ExtractBoundary finds "boundary=" anywhere in |text| and writes "--" and the value, at most
  // 248 bytes of it, NUL-terminated, into |delimiter| (kDelimiterArea bytes). A quoted value ends
  // at its closing quote, a value that starts on the next line (after a CR or LF, and the blanks
  // that fold it) at that line's end, or at its closing quote when it is quoted there, a plain one
  // at ";", a blank or a line end; every kind also at a CR or LF once a byte has been kept. CR and
  // LF are never kept.
  // Returns the position of the byte that ended the value, or 0 when there is no "boundary=" or
  // the text ends first.
  static int32_t ExtractBoundary(std::string_view text, char* delimiter);

  // ExtractFileName gives the name of the part whose header block is |header| into |name|
  // (kFileNameArea bytes): DecodeAttachmentName (mail/mime_header.h) of its fields, in UTF-8,
  // NFC, cut at a character boundary to 255 bytes; empty when it has none.
  static void ExtractFileName(std::string_view header, char* name);

  // WritePart writes |count| bytes to the file of |kind|: in folder mode the destination plus
  // "corps.txt", "corps.html", "message.rtf" or the attachment's file name; in file mode the
  // destination itself. Text and Html in file mode with an empty destination are not wanted:
  // nothing is written, status 0.
  // An attachment's name is reduced to its final component (after the last "\", "/" or ":"),
  // then made portable (MakePortableFileName: characters Windows refuses, their look-alikes,
  // control and format characters as "_", trailing dots and blanks removed, Windows device names
  // prefixed with "_"); an empty name, "." or ".." cannot be created. A path over
  // 499 bytes has the attachment's name cut to fit, at a character boundary; any other path over 499 bytes (a fixed name, a
  // file-mode destination, or a folder that leaves no room for a name) cannot be used.
  // Status: 0; -1 when the file cannot be created, not every byte was written, or closing fails.
  [[nodiscard]] static Status WritePart(PartKind kind, const MailDestinations& destinations,
                                        const uint8_t* bytes, size_t count, const char* fileName);

 private:
  struct Call;
  // One walk (multipart or nested message) and the walks around it, for the nesting bound and
  // for containers whose boundary repeats an enclosing one.
  struct WalkLevel {
    std::string_view delimiter;
    const WalkLevel* outer;
    int depth;
  };

  // WalkMultipart handles the parts of |text| from the first delimiter line of |level| up to its
  // closing delimiter (or the end of |text|), depth first. False when no part begins (no
  // delimiter line, or only the closing one): the text is then not a multipart body.
  static bool WalkMultipart(std::string_view text, const WalkLevel& level, Call* call);
  static void HandlePart(std::string_view part, const WalkLevel& level, Call* call);
  static Status WriteInCall(PartKind kind, const uint8_t* bytes, size_t count, const char* fileName,
                            Call* call);
  // The same for an attachment decoded from |body| by its transfer encoding (one of Encoding's).
  static Status WriteDecodedInCall(int encoding, std::string_view body, const char* fileName, Call* call);
  static bool WriteAttachmentInCall(int encoding, std::string_view body, const char* name, const char* generated,
                                    bool fallback, Call* call);
  static bool PathInCall(PartKind kind, const char* fileName, Call* call, char* path, bool* wanted);
  static bool WalkNested(std::string_view part, std::string_view header, size_t typeAt, std::string_view typeValue,
                         const WalkLevel& level, Call* call);
  static bool HandleBodyPart(std::string_view part, std::string_view header, std::string_view body, PartKind kind,
                             Call* call);
  static void WriteBodyInCall(PartKind kind, std::string_view header, std::string_view body, Call* call);
  static Status UnpackSmime(std::string_view body, const char* name, Call* call);
  static Status UnpackSinglePart(std::string_view mail, Call* call);

  PartWriter* writer_;
  TextOutput textOutput_;
  NameForm names_;
};

}  // namespace korvalin
