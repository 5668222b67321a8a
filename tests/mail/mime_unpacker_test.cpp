#include "mail/mime_unpacker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "mail/codecs.h"
#include "tests/mail/corpus.h"
#include "tests/support/letter_cases.h"
#include "tests/support/name_cases.h"
#include "tests/support/temp_dir.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // path under the root -> bytes

// CrLf turns the LF line ends of a test mail into CR LF.
std::string CrLf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

Files ListFiles(const std::string& root) {
  Files files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), root).generic_string()] = testing::ReadFile(entry.path().string());
  }
  return files;
}

// A temporary root with the three destination folders mail/, html/ and pj/.
class Destinations {
 public:
  Destinations() {
    for (const char* sub : {"mail", "html", "pj"}) fs::create_directories(root() + sub);
  }
  const std::string& root() const { return dir_.path(); }
  std::string mail() const { return root() + "mail/"; }
  std::string html() const { return root() + "html/"; }
  std::string pj() const { return root() + "pj/"; }
  Files files() const { return ListFiles(root()); }
  Status Unpack(const std::string& mail) const {
    MimeUnpacker unpacker;
    return unpacker.UnpackMail(mail, this->mail(), html(), pj(), 0);
  }

 private:
  testing::TempDir dir_;
};

const std::string kData = KORVALIN_MAIL_TEST_DATA;

// The mails of data/, each with the exact files it must produce in data/NAME.expected/.
TEST(UnpackMailTest, GoldenMails) {
  struct Case {
    const char* name;
    Status status;
    const char* pjFile;  // for the S/MIME object: pjfolder names this file under pj/
  } cases[] = {
      {"qp-single", 0, nullptr},      {"html-by-content", 0, nullptr}, {"base64-html", 0, nullptr},
      {"nested", 0, nullptr},         {"two-text", 0, nullptr},        {"encoded-name", 0, nullptr},
      {"traversal-name", 0, nullptr}, {"smime", 0, "object.p7m"},      {"lf-only", 0, nullptr},
      {"lf-unquoted", 0, nullptr},    {"no-closing", 0, nullptr},      {"nameless-parts", 0, nullptr},
      {"rfc2231-names", 0, nullptr},  {"single-attachment", 0, nullptr}, {"quoted-boundary", 0, nullptr},
      {"closing-no-eol", 0, nullptr}, {"nested-message", 0, nullptr},  {"name-clash", 0, nullptr},
      {"boundary-folded", 0, nullptr}, {"text-attachments", 0, nullptr}, {"lf-signature", 0, nullptr},
      {"single-application", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mail = testing::ReadFile(kData + "/" + c.name + ".eml");
    ASSERT_FALSE(mail.empty());
    Destinations d;
    MimeUnpacker unpacker;
    const std::string pj = c.pjFile != nullptr ? d.pj() + c.pjFile : d.pj();
    EXPECT_EQ(unpacker.UnpackMail(mail, d.mail(), d.html(), pj, 0), c.status);
    const std::string expected = kData + "/" + c.name + ".expected";
    EXPECT_EQ(d.files(), fs::exists(expected) ? ListFiles(expected) : Files{});
  }
}

// The head of a multipart test mail, LF line ends.
std::string MultipartHead() { return "From: a@example.org\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"; }

// LfOnly turns every CR LF of a mail into LF.
std::string LfOnly(const std::string& crlf) {
  std::string out;
  for (size_t i = 0; i < crlf.size(); ++i) {
    if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') continue;
    out += crlf[i];
  }
  return out;
}

// The same mail with LF line ends, or with LF headers around CR LF bodies, gives the same files;
// only the line ends inside texts differ.
TEST(UnpackMailTest, LineEndVariants) {
  const char* mails[] = {"nameless-parts", "rfc2231-names", "nested-message", "closing-no-eol",
                         "no-closing",     "name-clash",    "single-attachment"};
  for (const char* name : mails) {
    const std::string crlf = testing::ReadFile(kData + "/" + name + ".eml");
    Destinations reference;
    ASSERT_EQ(reference.Unpack(crlf), 0) << name;
    Files expected;
    for (const auto& [path, bytes] : reference.files()) expected[path] = LfOnly(bytes);
    // Mixed: the mail's own header block in LF, everything after it in CR LF.
    const size_t blank = crlf.find("\r\n\r\n");
    const std::string mixed = LfOnly(crlf.substr(0, blank)) + "\n\n" + crlf.substr(blank + 4);
    for (const auto& [what, mail] : {std::pair<const char*, std::string>{"lf", LfOnly(crlf)}, {"mixed", mixed}}) {
      SCOPED_TRACE(std::string(name) + " " + what);
      Destinations d;
      EXPECT_EQ(d.Unpack(mail), 0);
      Files got;
      for (const auto& [path, bytes] : d.files()) got[path] = LfOnly(bytes);
      EXPECT_EQ(got, expected);
    }
  }
}

// Quoted-printable bodies read the same with either line end: "=" LF is a soft line break too.
TEST(UnpackMailTest, QuotedPrintableBodiesWithLfLineEnds) {
  const std::string multipart = MultipartHead() + "--b\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n"
                                "caf=E9 au=\nlait =3D ok\n--b--\n";
  const std::string single = "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\ncaf=E9 au=\nlait\n";
  for (const auto& [what, mail, text] :
       {std::tuple<const char*, std::string, std::string>{"multipart", multipart, "caf\xe9 aulait = ok\n"},
        {"single part", single, "caf\xe9 aulait\n"}}) {
    SCOPED_TRACE(what);
    Destinations lf, crlf;
    EXPECT_EQ(lf.Unpack(mail), 0);
    EXPECT_EQ(crlf.Unpack(CrLf(mail)), 0);
    EXPECT_EQ(lf.files(), (Files{{"mail/corps.txt", text}}));
    EXPECT_EQ(LfOnly(crlf.files()["mail/corps.txt"]), text);
  }
}

// A quoted-printable attachment decodes by the lenient rule, written here a byte at a time as the
// reference: "=" and two hexadecimal digits of either case give a byte, "=" before optional
// blanks and a line end (or the body's end) gives nothing, any other "=" stays. The bodies put
// escapes, blanks and line ends on every side of the decoder's 16-byte blocks.
std::string LenientQpReference(const std::string& in) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '=') {
      out += in[i];
    } else if (i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      out += static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2]));
      i += 2;
    } else {
      size_t j = i + 1;
      while (j < in.size() && (in[j] == ' ' || in[j] == '\t')) ++j;
      if (j + 1 < in.size() && in[j] == '\r' && in[j + 1] == '\n') {
        i = j + 1;
      } else if (j < in.size() && in[j] == '\n') {
        i = j;
      } else if (j == in.size()) {
        i = j;
      } else {
        out += '=';
      }
    }
  }
  return out;
}

TEST(UnpackMailTest, QuotedPrintableAttachmentsDecodeByteForByte) {
  std::vector<std::string> bodies = {
      "", "=", "==", "=4", "=41", "=4g", "=e9=E9", "= \t\nx", "= \r\nx", "=\r", "=\rx", "= =41",
      std::string(15, 'a') + "=41" + std::string(15, 'b'), std::string(16, 'a') + "=", std::string(14, 'a') + "=4",
      std::string(13, 'a') + "=41", std::string(40, 'z') + "=\n" + std::string(40, 'y'),
  };
  // Pseudo-random bodies from an alphabet rich in what the decoder looks at, of every length up
  // to a few blocks.
  const char alphabet[] = "==== \t\r\n09afAFgz\xE9";
  uint32_t seed = 17;
  for (int k = 0; k < 400; ++k) {
    std::string body;
    for (int n = k % 70; n > 0; --n) {
      seed = seed * 1103515245u + 12345u;
      body += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    }
    bodies.push_back(body);
  }
  class Recorder : public PartWriter {
   public:
    platform::WriteResult WriteWhole(const char* path, const uint8_t* bytes, size_t count) override {
      files[path] = std::string(reinterpret_cast<const char*>(bytes), count);
      return platform::WriteResult::kWritten;
    }
    Files files;
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(::testing::PrintToString(body));
    // The part's body runs up to the next delimiter line, its line break included.
    const std::string mail = MultipartHead() +
                             "--b\nContent-Disposition: attachment; filename=\"a.txt\"\n"
                             "Content-Transfer-Encoding: quoted-printable\n\n" + body + "\n--b--\n";
    Recorder recorder;
    MimeUnpacker unpacker(&recorder);
    EXPECT_EQ(unpacker.UnpackMail(mail, "m/", "h/", "p/", 0), 0);
    EXPECT_EQ(recorder.files, (Files{{"p/a.txt", LenientQpReference(body + "\n")}}));
  }
}

// Attachments of a megabyte and more come to the writer piece by piece, decoded as the small
// ones are: here in pieces of odd sizes, so that escapes, groups and line ends fall on every side
// of a piece's end; the default WriteContent gathers the same bytes.
TEST(UnpackMailTest, LargeAttachmentsComeInPiecesWithTheSameBytes) {
  std::string qp, base64, plain;
  uint32_t seed = 5;
  const char alphabet[] = "==== \t\r\n09afAFgz\xE9";
  while (qp.size() < (size_t{1} << 20) + 1000) {
    seed = seed * 1103515245u + 12345u;
    qp += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
  }
  const char symbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; base64.size() < (size_t{1} << 20) + 1000; ++i) {
    seed = seed * 1103515245u + 12345u;
    base64 += i % 77 == 76 ? '\n' : symbols[(seed >> 16) % 64];
  }
  base64 += "=";
  plain = std::string((size_t{1} << 20) + 3, 'x');
  auto decodeBase64 = [](const std::string& text) {
    std::string out(text.size(), '\0');
    size_t produced = out.size();
    Base64DecodeState state;
    EXPECT_EQ(Base64Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                           reinterpret_cast<uint8_t*>(out.data()), &produced, &state, nullptr), 0);
    out.resize(produced);
    return out;
  };
  class Pieces : public PartWriter {
   public:
    platform::WriteResult WriteWhole(const char* path, const uint8_t* bytes, size_t count) override {
      files[path] = std::string(reinterpret_cast<const char*>(bytes), count);
      return platform::WriteResult::kWritten;
    }
    platform::WriteResult WriteContent(const char* path, PartContent* content, size_t bound) override {
      if (!inPieces) return PartWriter::WriteContent(path, content, bound);
      std::string bytes;
      uint8_t piece[1000];
      const size_t rooms[] = {64, 65, 999, 100, 1000};
      for (size_t k = 0, n; (n = content->Next(piece, rooms[k % 5])) > 0; ++k) {
        EXPECT_LE(n, rooms[k % 5]);
        bytes.append(reinterpret_cast<const char*>(piece), n);
      }
      EXPECT_LE(bytes.size(), bound);
      files[path] = bytes;
      return platform::WriteResult::kWritten;
    }
    Files files;
    bool inPieces = true;
  };
  struct Case {
    const char* encoding;
    const std::string& body;
    std::string decoded;
  };
  const Case cases[] = {
      {"quoted-printable", qp, LenientQpReference(qp + "\n")},
      {"base64", base64, decodeBase64(base64 + "\n")},
      {"8bit", plain, plain + "\n"},
  };
  for (const Case& c : cases) {
    for (const bool inPieces : {true, false}) {
      SCOPED_TRACE(std::string(c.encoding) + (inPieces ? " in pieces" : " gathered"));
      const std::string mail = MultipartHead() + "--b\nContent-Disposition: attachment; filename=\"a.bin\"\n"
                               "Content-Transfer-Encoding: " + c.encoding + "\n\n" + c.body + "\n--b--\n";
      Pieces writer;
      writer.inPieces = inPieces;
      MimeUnpacker unpacker(&writer);
      EXPECT_EQ(unpacker.UnpackMail(mail, "m/", "h/", "p/", 0), 0);
      ASSERT_EQ(writer.files.size(), 1u);
      EXPECT_TRUE(writer.files["p/a.bin"] == c.decoded) << "the bytes differ";
    }
  }
}

// A single-part S/MIME object: inside a folder as smime.p7m (or its own name), at pjfolder
// itself when that names a file, in either line-end form.
TEST(UnpackMailTest, SmimeObjectVariants) {
  const std::string crlf = testing::ReadFile(kData + "/smime.eml");
  const std::string named = [&] {
    std::string m = crlf;
    const size_t at = m.find("filename=\"smime.p7m\"");
    return m.replace(at, 20, "filename=\"lab.p7m\"");
  }();
  const Files object = ListFiles(kData + "/smime.expected");
  ASSERT_EQ(object.size(), 1u);
  const std::string bytes = object.begin()->second;
  struct Case {
    const char* what;
    std::string mail;
    const char* pj;  // under the root; ends with "/" for a folder
    int32_t mode;
    const char* written;
  } cases[] = {
      {"folder", crlf, "pj/", 0, "pj/smime.p7m"},
      {"folder, LF", LfOnly(crlf), "pj/", 0, "pj/smime.p7m"},
      {"folder, named", named, "pj/", 0, "pj/lab.p7m"},
      {"a file in folder mode", crlf, "pj/object.p7m", 0, "pj/object.p7m"},
      {"file mode", LfOnly(crlf), "object.p7m", 1, "object.p7m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Destinations d;
    MimeUnpacker unpacker;
    EXPECT_EQ(unpacker.UnpackMail(c.mail, d.mail(), d.html(), d.root() + c.pj, c.mode), 0);
    EXPECT_EQ(d.files(), (Files{{c.written, bytes}}));
  }
}

// Text, HTML and attachments all in one folder: the body keeps corps.txt, an attachment of that
// name yields.
TEST(UnpackMailTest, NameClashInASharedFolder) {
  Destinations d;
  MimeUnpacker unpacker;
  EXPECT_EQ(unpacker.UnpackMail(testing::ReadFile(kData + "/name-clash.eml"), d.pj(), d.pj(), d.pj(), 0), 0);
  const Files files = d.files();
  EXPECT_EQ(files.at("pj/corps.txt"), "Body.\r\n");
  EXPECT_EQ(files.at("pj/corps (2).txt"), "not the body\r\n");
  EXPECT_EQ(files.at("pj/a (2).txt"), "two\r\n");
  EXPECT_EQ(files.size(), 7u);
}

// Through a PartWriter nothing reaches the disk; the writer sees every path.
TEST(UnpackMailTest, WriterSeam) {
  class Recorder : public PartWriter {
   public:
    platform::WriteResult WriteWhole(const char* path, const uint8_t* bytes, size_t count) override {
      files[path] = std::string(reinterpret_cast<const char*>(bytes), count);
      return fail ? platform::WriteResult::kCannotCreate : platform::WriteResult::kWritten;
    }
    Files files;
    bool fail = false;
  } recorder;
  Destinations d;
  MimeUnpacker unpacker(&recorder);
  EXPECT_EQ(unpacker.UnpackMail(testing::ReadFile(kData + "/nameless-parts.eml"), d.mail(), d.html(), d.pj(), 0), 0);
  EXPECT_EQ(d.files(), Files{});
  EXPECT_EQ(recorder.files.size(), 5u);
  EXPECT_EQ(recorder.files.at(d.pj() + "report.pdf"), "%PDF-1.4\n");
  // Nothing could be written: -3.
  recorder.fail = true;
  EXPECT_EQ(unpacker.UnpackMail(testing::ReadFile(kData + "/nameless-parts.eml"), d.mail(), d.html(), d.pj(), 0), -3);
}

const std::string kHead = "From: a@example.org\nContent-Type: multipart/mixed; boundary=\"b\"\n\n";


struct InlineCase {
  const char* what;
  std::string mail;  // LF line ends, made CR LF before unpacking
  Status status;
  Files files;
};

TEST(UnpackMailTest, Decisions) {
  const InlineCase cases[] = {
      {"a part without Content-Type is text; an empty one is skipped",
       kHead + "--b\nX-Other: 1\n\nfirst\n--b\n\n--b\nContent-Type: text/plain\n\nsecond\n--b--\n", 0,
       {{"mail/corps.txt", "first\r\n"}, {"pj/attachment-3.txt", "second\r\n"}}},
      {"only empty parts: nothing written, -3", kHead + "--b\n\n--b\n\n--b--\n", -3, {}},
      {"an attachment without a file name gets one from its number and type",
       kHead + "--b\nContent-Type: text/plain\n\nbody\n--b\nContent-Type: text/plain\n"
               "Content-Disposition: attachment\n\ndata\n--b--\n",
       0, {{"mail/corps.txt", "body\r\n"}, {"pj/attachment-2.txt", "data\r\n"}}},
      {"a name that cannot be used in the folder gives way to the generated one",
       kHead + "--b\nContent-Type: image/png\nContent-Disposition: attachment; filename=\"..\"\n"
               "Content-Transfer-Encoding: base64\n\niVBO\n--b--\n",
       0, {{"pj/attachment-1.png", "\x89PN"}}},
      {"a transfer encoding is read as a field: also without the blank after the colon",
       kHead + "--b\nContent-Type: text/plain\nContent-Transfer-Encoding:base64\n\nYWJj\n--b--\n", 0,
       {{"mail/corps.txt", "abc"}}},
      {"base64 header in lower case, value in upper case: recognised",
       kHead + "--b\nContent-Type: text/plain\ncontent-transfer-encoding: BASE64\n\nYWJj\n--b--\n", 0,
       {{"mail/corps.txt", "abc"}}},
      {"a disposition written in a body does not make an attachment",
       kHead + "--b\nContent-Type: text/plain\n\nContent-disposition: attachment\n--b--\n", 0,
       {{"mail/corps.txt", "Content-disposition: attachment\r\n"}}},
      {"an rtf body goes to message.rtf",
       kHead + "--b\nContent-Type: application/rtf\nContent-Transfer-Encoding: base64\n\nYWJj\n--b--\n", 0,
       {{"pj/message.rtf", "abc"}}},
      {"a delimiter inside a line, or one that only begins a longer one, does not split",
       kHead + "--b\nContent-Type: text/plain\n\none --b two\n--bx\n--b--\n", 0,
       {{"mail/corps.txt", "one --b two\r\n--bx\r\n"}}},
      {"a closing delimiter is followed by nothing but the epilogue",
       kHead + "--b\nContent-Type: text/plain\n\nbody\n--b--\n--b\nContent-Type: text/plain\n\nlate\n", 0,
       {{"mail/corps.txt", "body\r\n"}}},
      {"a utf-8 Subject decodes no body: what looks like base64 stays",
       "Subject: =?utf-8?Q?R=C3=A9sultat?=\n" + kHead +
           "--b\nContent-Type: text/plain\n\nw6k=\n--b\nContent-Type: text/html\n\n<p>x</p>\n--b--\n",
       0, {{"mail/corps.txt", "w6k=\r\n"}, {"html/corps.html", "<p>x</p>\r\n"}}},
      {"a utf-8 Subject decodes no body: what looks like quoted-printable stays",
       "Subject: =?utf-8?Q?R=C3=A9sultat?=\n" + kHead +
           "--b\nContent-Type: text/plain\n\ncaf=C3=A9, =C5=93uvre.\n--b--\n",
       0, {{"mail/corps.txt", "caf=C3=A9, =C5=93uvre.\r\n"}}},
      {"an iso-8859-1 Subject decodes no body; nor does 7bit",
       "Subject: =?iso-8859-1?Q?R=E9sultat?=\n" + kHead + "--b\nContent-Type: text/plain\n\ncaf=E9\n--b\n"
       "Content-Type: text/html\nContent-Transfer-Encoding: 7bit\n\n<p>TA=14/8</p>\n--b--\n",
       0, {{"mail/corps.txt", "caf=E9\r\n"}, {"html/corps.html", "<p>TA=14/8</p>\r\n"}}},
      {"a body is decoded by the encoding its part declares",
       kHead + "--b\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: Quoted-Printable\n\n"
               "caf=E9 HbA1c=3D7,2 %\n--b--\n",
       0, {{"mail/corps.txt", "caf\xe9 HbA1c=7,2 %\r\n"}}},
      {"a container whose boundary repeats the enclosing one is kept as a file, not the body",
       kHead + "--b\nContent-Type: multipart/alternative; boundary=\"b\"\n\ninner\n--b--\n", 0,
       {{"pj/attachment-1.txt", "inner\r\n"}}},
      {"an empty nested multipart is dropped: the body is the text after it",
       kHead + "--b\nContent-Type: multipart/alternative; boundary=\"c\"\n\n\n--b\nContent-Type: text/plain\n\n"
               "letter\n--b--\n",
       0, {{"mail/corps.txt", "letter\r\n"}}},
      {"a boundary with a blank after its \"=\"",
       "Content-Type: multipart/mixed; boundary= \"x y\"\n\n--x y\nContent-Type: text/plain\n\nletter\n--x y--\n", 0,
       {{"mail/corps.txt", "letter\r\n"}}},
      {"the body is the first text/plain part, walked through alternatives in order",
       kHead + "--b\nContent-Type: multipart/alternative; boundary=\"c\"\n\n--c\nContent-Type: text/html\n\n"
               "<p>h</p>\n--c\nContent-Type: multipart/related; boundary=\"d\"\n\n--d\nContent-Type: text/plain\n\n"
               "plain\n--d--\n--c--\n--b--\n",
       0, {{"html/corps.html", "<p>h</p>\r\n"}, {"mail/corps.txt", "plain\r\n"}}},
      {"a mail that is one forwarded message: its text, not its header fields",
       "Content-Type: message/rfc822\n\nFrom: labo@example.org\nSubject: r\n\ninner letter\n", 0,
       {{"mail/corps.txt", "inner letter\r\n"}}},
      {"a single part without Content-Type is text/plain; an HTML document is also the HTML body",
       "From: a\n\n<html><p>x</p></html>\n", 0,
       {{"mail/corps.txt", "<html><p>x</p></html>\r\n"}, {"html/corps.html", "<html><p>x</p></html>\r\n"}}},
      {"a nested multipart that is never closed ends with its container",
       kHead + "--b\nContent-Type: multipart/alternative; boundary=\"c\"\n\n--c\nContent-Type: text/plain\n"
               "\nnever closed\n--b--\n",
       0, {{"mail/corps.txt", "never closed\r\n"}}},
      {"a nested multipart without its first delimiter is kept as a file, not the body",
       kHead + "--b\nContent-Type: multipart/alternative; boundary=\"c\"\n\nno parts\n--b--\n",
       0, {{"pj/attachment-1.txt", "no parts\r\n"}}},
      {"no closing delimiter: the last part runs to the end", kHead + "--b\nContent-Type: text/plain\n\ntext\n", 0,
       {{"mail/corps.txt", "text\r\n"}}},
      {"no first delimiter: read as a single part", kHead + "Content-Type: text/plain\n\ntext\n", 0,
       {{"mail/corps.txt", "Content-Type: text/plain\r\n\r\ntext\r\n"}}},
      {"only a closing delimiter: read as a single part", kHead + "no parts\n--b--\n", 0,
       {{"mail/corps.txt", "no parts\r\n--b--\r\n"}}},
      {"a boundary in the body of a text mail is not a multipart",
       "Content-Type: text/plain\n\nboundary=\"b\"\n--b\nContent-Type: image/gif\n\nx\n--b--\n", 0,
       {{"mail/corps.txt", "boundary=\"b\"\r\n--b\r\nContent-Type: image/gif\r\n\r\nx\r\n--b--\r\n"}}},
      {"a mail without Content-Type is searched for its boundary",
       "From: a\n\nboundary=\"b\"\n--b\nContent-Type: text/plain\n\nx\n--b--\n", 0,
       {{"mail/corps.txt", "x\r\n"}}},
      {"a further text part in a folder is an attachment; a second HTML too",
       kHead + "--b\nContent-Type: text/html\n\n<p>1</p>\n--b\nContent-Type: text/html\n\n<p>2</p>\n--b--\n", 0,
       {{"html/corps.html", "<p>1</p>\r\n"}, {"pj/attachment-2.html", "<p>2</p>\r\n"}}},
      {"an inline text part is a body; with a file name it is an attachment",
       kHead + "--b\nContent-Type: text/plain\nContent-Disposition: inline\n\nbody\n"
               "--b\nContent-Type: text/plain\nContent-Disposition: inline; filename=\"n.txt\"\n\nnote\n--b--\n",
       0, {{"mail/corps.txt", "body\r\n"}, {"pj/n.txt", "note\r\n"}}},
      {"a boundary written with blanks around its \"=\", or in RFC 2231 form",
       "Content-Type: multipart/mixed; boundary = b\n\n--b\nContent-Type: text/plain\n\nx\n--b\n"
       "Content-Type: multipart/alternative; boundary*=us-ascii''c\n\n--c\nContent-Type: text/html\n\n<p>y</p>\n"
       "--c--\n--b--\n",
       0, {{"mail/corps.txt", "x\r\n"}, {"html/corps.html", "<p>y</p>\r\n"}}},
      {"a text mail that names the S/MIME type in its body is text",
       "Content-Type: text/plain\n\nSee application/pkcs7-mime.\n", 0,
       {{"mail/corps.txt", "See application/pkcs7-mime.\r\n"}}},
      {"a single-part named non-text body is the attachment",
       "Content-Type: application/octet-stream; name=\"a.bin\"\n\nraw\n", 0, {{"pj/a.bin", "raw\r\n"}}},
      {"a single-part text body in base64 is decoded",
       "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\nYWJj\n", 0, {{"mail/corps.txt", "abc"}}},
      {"a single-part non-text body in base64 is the attachment",
       "Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n", 0,
       {{"pj/attachment-1.pdf", "%PDF-1.4\n"}}},
      {"an empty mail is an empty text body", "", 0, {{"mail/corps.txt", ""}}},
  };
  for (const InlineCase& c : cases) {
    SCOPED_TRACE(c.what);
    Destinations d;
    EXPECT_EQ(d.Unpack(CrLf(c.mail)), c.status);
    EXPECT_EQ(d.files(), c.files);
  }
}

// Forwarded messages (message/rfc822) are walked for their parts; one that comes as a named file
// or encoded is kept whole as well.
TEST(UnpackMailTest, NestedMessageVariants) {
  const std::string inner = "From: labo@example.org\nContent-Type: application/pdf; name=\"r.pdf\"\n"
                            "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n";
  const std::string text = "--b\nContent-Type: text/plain\n\nbody\n";
  const InlineCase cases[] = {
      {"a single-part message", kHead + text + "--b\nContent-Type: message/rfc822\n\n" + inner + "--b--\n", 0,
       {{"mail/corps.txt", "body\r\n"}, {"pj/r.pdf", "%PDF-1.4\n"}}},
      {"a named message: kept and walked",
       kHead + text + "--b\nContent-Type: message/rfc822\nContent-Disposition: attachment; filename=\"m.eml\"\n\n" +
           inner + "--b--\n",
       0, {{"mail/corps.txt", "body\r\n"}, {"pj/m.eml", CrLf(inner)}, {"pj/r.pdf", "%PDF-1.4\n"}}},
      {"an encoded message: kept whole only",
       kHead + text + "--b\nContent-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\nRnJvbTogYQ0K\n--b--\n",
       0, {{"mail/corps.txt", "body\r\n"}, {"pj/attachment-2.eml", "From: a\r\n"}}},
      {"a message in a message",
       kHead + text + "--b\nContent-Type: message/rfc822\n\nSubject: outer\nContent-Type: message/rfc822\n\n" + inner +
           "--b--\n",
       0, {{"mail/corps.txt", "body\r\n"}, {"pj/r.pdf", "%PDF-1.4\n"}}},
      {"the only text of the mail is in the forwarded message",
       kHead + "--b\nContent-Type: message/rfc822\n\nSubject: x\n\nforwarded\n--b--\n", 0,
       {{"mail/corps.txt", "forwarded\r\n"}}},
  };
  for (const InlineCase& c : cases) {
    SCOPED_TRACE(c.what);
    Destinations d;
    EXPECT_EQ(d.Unpack(CrLf(c.mail)), c.status);
    EXPECT_EQ(d.files(), c.files);
  }
}

// Messages nested deeper than the bound are kept as files, without running out of stack.
TEST(UnpackMailTest, MessageNestingIsBounded) {
  std::string mail = "Content-Type: message/rfc822\n\n";
  for (int i = 0; i < 40; ++i) mail += "Subject: level\nContent-Type: message/rfc822\n\n";
  mail += "Content-Type: text/plain\n\ninnermost\n";
  mail = "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n" + mail + "--b--\n";
  Destinations d;
  EXPECT_EQ(d.Unpack(CrLf(mail)), 0);
  const Files files = d.files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->first.rfind("pj/attachment-", 0), 0u) << files.begin()->first;
  EXPECT_NE(files.begin()->second.find("innermost"), std::string::npos);
}

// Containers nested deeper than the bound are handled as leaves, without running out of stack.
TEST(UnpackMailTest, NestingIsBounded) {
  // Boundaries "n0z", "n1z", ...: no delimiter is the start of another.
  auto delimiter = [](int i) { return "--n" + std::to_string(i) + "z"; };
  std::string mail = "Content-Type: multipart/mixed; boundary=\"n0z\"\n\n";
  const int levels = 40;
  for (int i = 0; i < levels; ++i) {
    mail += delimiter(i) + "\nContent-Type: multipart/mixed; boundary=\"n" + std::to_string(i + 1) + "z\"\n\n";
  }
  mail += delimiter(levels) + "\nContent-Type: text/plain\n\ninnermost\n";
  for (int i = levels; i >= 0; --i) mail += delimiter(i) + "--\n";
  Destinations d;
  EXPECT_EQ(d.Unpack(CrLf(mail)), 0);
  const Files files = d.files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->first.rfind("pj/attachment-", 0), 0u) << files.begin()->first;
  const std::string& text = files.begin()->second;
  // The sixteenth level is the last walked; the seventeenth container comes out whole, as a file.
  EXPECT_EQ(text.rfind("--n16z\r\nContent-Type: multipart/mixed; boundary=\"n17z\"", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("innermost"), std::string::npos);
}

TEST(UnpackMailTest, FileMode) {
  const std::string mail = CrLf(kHead +
                                "--b\nContent-Type: text/plain\n\nbody\n"
                                "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"a.txt\"\n\nA\n"
                                "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"b.txt\"\n\nB\n"
                                "--b\nContent-Type: text/html\n\n<p>x</p>\n"
                                "--b--\n");
  Destinations d;
  MimeUnpacker unpacker;
  // An empty htmlfolder drops the HTML part, and as the last part handled it leaves 0; all
  // attachments share pjfolder, the last one wins.
  EXPECT_EQ(unpacker.UnpackMail(mail, d.root() + "text.out", "", d.root() + "attachment.out", 1), 0);
  EXPECT_EQ(d.files(), (Files{{"text.out", "body\r\n"}, {"attachment.out", "B\r\n"}}));
  // A further text part does not replace the attachment file in file mode.
  const std::string footer = mail.substr(0, mail.rfind("--b--")) + "--b\r\nContent-Type: text/plain\r\n\r\nfooter\r\n--b--\r\n";
  EXPECT_EQ(unpacker.UnpackMail(footer, d.root() + "text.out", "", d.root() + "attachment.out", 1), 0);
  EXPECT_EQ(d.files(), (Files{{"text.out", "body\r\n"}, {"attachment.out", "B\r\n"}}));
}

TEST(UnpackMailTest, SinglePartFileMode) {
  Destinations d;
  MimeUnpacker unpacker;
  const std::string mail = CrLf("Subject: x\nContent-Type: text/html\n\n<p>y</p>\n");
  EXPECT_EQ(unpacker.UnpackMail(mail, d.root() + "t", "", d.pj(), 1), -3);  // empty html path
  EXPECT_EQ(unpacker.UnpackMail(mail, d.root() + "t", d.root() + "h", d.pj(), 1), 0);
  EXPECT_EQ(d.files(), (Files{{"h", "<p>y</p>\r\n"}}));
  EXPECT_EQ(unpacker.UnpackMail(mail, d.mail(), d.root() + "no/such/folder/", d.pj(), 0), -3);
}

TEST(ExtractBoundaryTest, ValueForms) {
  struct Case {
    std::string text;
    std::string delimiter;
    int32_t end;
  } cases[] = {
      {"boundary=\"a b;c\"\r\n", "--a b;c", 15},
      {"BOUNDARY=plain;x", "--plain", 14},
      {"boundary=plain\r\n", "--plain", 14},
      {"boundary=\r\nnext\r\n", "--next", 15},
      {"boundary=lf\n\nmore\n;", "--lf", 11},  // LF-only: ends at the line end
      {"boundary=\nnext\n", "--next", 14},
      {"boundary=\r\n\t\"a b\"", "--a b", 16},  // a folded line, quoted
      {"boundary=\n next\n", "--next", 15},       // a folded line, plain
      {"boundary=plain more", "--plain", 14},
      {"boundary=open", "", 0},  // the text ends first: single-part
      {"no parameter", "", 0},
      {"boundary=", "", 0},
      {"boundary=\"\"", "--", 10},
      {"boundary=\"" + std::string(300, 'v') + "\"", "--" + std::string(248, 'v'), 310},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    char delimiter[kDelimiterArea + 8];
    std::memset(delimiter, '#', sizeof delimiter);
    EXPECT_EQ(MimeUnpacker::ExtractBoundary(c.text, delimiter), c.end);
    EXPECT_EQ(std::string(delimiter), c.delimiter);
    EXPECT_EQ(std::string(delimiter + kDelimiterArea, 8), std::string(8, '#'));
  }
}

// Every name of the shared table is written under its Unicode name, with its own bytes.
TEST(UnpackMailTest, AttachmentNamesAsTheirSendersWroteThem) {
  Destinations d;
  ASSERT_EQ(d.Unpack(testing::NameCasesMail()), 0);
  Files files = d.files();
  EXPECT_EQ(files["mail/corps.txt"], "Noms.\r\n");
  int i = 0;
  for (const testing::AttachmentNameCase& c : testing::kAttachmentNameCases) {
    SCOPED_TRACE(c.what);
    const auto it = files.find(std::string("pj/") + c.name);
    if (it == files.end()) {
      ADD_FAILURE() << "no file " << c.name;
    } else {
      EXPECT_EQ(it->second, "part " + std::to_string(i) + "\r\n");
    }
    ++i;
  }
  EXPECT_EQ(files.size(), std::size(testing::kAttachmentNameCases) + 1);
}

// Each hostile name comes out plain, with its own bytes, and nothing else is written.
TEST(UnpackMailTest, HostileNamesComeOutPlain) {
  Destinations d;
  ASSERT_EQ(d.Unpack(testing::NameCasesMail(testing::kHostileNameCases)), 0);
  Files files = d.files();
  int i = 0;
  for (const testing::AttachmentNameCase& c : testing::kHostileNameCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(files[std::string("pj/") + c.name], "part " + std::to_string(i++) + "\r\n");
  }
  EXPECT_EQ(files.size(), std::size(testing::kHostileNameCases) + 1);
}

TEST(ExtractFileNameTest, Values) {
  const std::pair<std::string, std::string> cases[] = {
      {"Content-Disposition: attachment; filename=\"a.pdf\"\r\n", "a.pdf"},
      {"Content-Type: x; name=\"n.txt\"\r\nContent-Disposition: attachment; filename=\"f.txt\"\r\n", "f.txt"},
      {"Content-Type: x; name=\"n.txt\"\r\nContent-Disposition: attachment\r\n", "n.txt"},
      {"Content-Disposition: attachment; filename=\"=?iso-8859-1?Q?caf=E9.txt?=\"\r\n", "caf\xc3\xa9.txt"},
      {"Content-Disposition: attachment; filename= plain.txt ; size=3\r\n", "plain.txt"},
      {"Content-Disposition: attachment; filename=plain.txt\r\nX: 1\r\n", "plain.txt"},
      {"Content-Disposition: attachment; filename=\"open\r\n", ""},
      {"Content-Disposition: attachment; filename=\"" + std::string(400, 'x') + "\"", std::string(255, 'x')},
      {"Content-Disposition: attachment\r\n", ""},
      {"Content-Type: x; name*=UTF-8''r%C3%A9sultat.pdf\r\n", "r\xc3\xa9sultat.pdf"},
      {"Content-Disposition: attachment; filename*=iso-8859-1'fr'caf%E9.txt\r\n", "caf\xc3\xa9.txt"},
      {"Content-Disposition: attachment; filename*=\"utf-8''a%20b\"\r\n", "a b"},
      {"Content-Disposition: attachment;\n filename*1*=%E9.txt;\n filename*0*=iso-8859-1''caf\n", "caf\xc3\xa9.txt"},
      {"Content-Disposition: attachment; filename*0=\"a\"; filename*2=\"c\"\r\n", "a"},  // a gap ends the name
      {"Content-Disposition: attachment; filename*=unknown''%41%ZZ\r\n", "A%ZZ"},
      {"Content-Type: x; name=\"n.pdf\"\r\nContent-Disposition: attachment; filename=\"f.pdf\"; "
       "filename*=utf-8''%C3%BC.pdf\r\n", "\xc3\xbc.pdf"},
      {"Content-Disposition: attachment; filename=\"=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=.txt\"\r\n", "ab.txt"},
      {"Content-Disposition: attachment; filename=\"say \\\"hi\\\".txt\"\r\n", "say \"hi\".txt"},
      {"Content-Disposition: attachment; filename=\"..\\..\\evil.txt\"\r\n", "..\\..\\evil.txt"},
      {"Content-Type: application/pdf name=loose.pdf\r\n", "loose.pdf"},
      // An empty loose value leaves the other field its turn.
      {"Content-Disposition: attachment filename=\"\"\r\nContent-Type: application/pdf name=x.pdf\r\n", "x.pdf"},
      {"X-Checker: hostname=mx1\r\nContent-Type: text/plain\r\n", ""},
  };
  for (const auto& [header, name] : cases) {
    SCOPED_TRACE(header.substr(0, 60));
    char out[kFileNameArea + 8];
    std::memset(out, '#', sizeof out);
    MimeUnpacker::ExtractFileName(header, out);
    EXPECT_EQ(std::string(out), name);
    EXPECT_EQ(std::string(out + kFileNameArea, 8), std::string(8, '#'));
  }
}

TEST(SubjectCharsetHintTest, FirstLineBeforeTheHeaderEnd) {
  const std::pair<std::string, CharsetHint> cases[] = {
      {"Subject: =?UTF-8?B?w6k=?=\r\n\r\nbody", CharsetHint::Utf8},
      {"Subject: =?iso-8859-1?Q?x?=\r\n\r\nbody", CharsetHint::Latin1},
      {"Subject: x\r\n =?utf-8?Q?folded?=\r\n\r\nbody", CharsetHint::None},  // first line only
      {"Subject: =?utf-8?Q?x?=\n\nbody", CharsetHint::Utf8},                // LF line ends
      {"X: 1\r\n\r\nSubject: =?utf-8?Q?x?=\r\n", CharsetHint::None},          // in the body
      {"Subject:=?utf-8?Q?x?=\r\n\r\n", CharsetHint::None},                   // no blank after ":"
  };
  for (const auto& [mail, hint] : cases) {
    SCOPED_TRACE(mail);
    EXPECT_EQ(MimeUnpacker::SubjectCharsetHint(mail), hint);
  }
}

TEST(WritePartTest, NamesStayInsideTheFolder) {
  Destinations d;
  const std::string mail = d.mail(), html = d.html(), pj = d.pj();
  const MailDestinations dest{mail, html, pj, 0};
  const uint8_t bytes[] = {'x'};
  struct Case {
    const char* name;
    Status status;
    const char* written;
  } cases[] = {
      {"../up.txt", 0, "pj/up.txt"},   {"a\\b\\c.txt", 0, "pj/c.txt"}, {"C:d.txt", 0, "pj/d.txt"},
      {"x/", -1, nullptr},             {"..", -1, nullptr},            {".", -1, nullptr},
      {"", -1, nullptr},               {" . ", -1, nullptr},           {"e\x01\x7f.txt", 0, "pj/e__.txt"},
      {"nul.pdf", 0, "pj/_nul.pdf"},   {"end. .", 0, "pj/end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MimeUnpacker::WritePart(PartKind::Attachment, dest, bytes, 1, c.name), c.status);
    if (c.written != nullptr) {
      EXPECT_EQ(d.files().count(c.written), 1u);
    }
  }
  EXPECT_EQ(d.files().size(), 6u);
}

TEST(WritePartTest, LongPathsAreCutOrRefused) {
  Destinations d;
  // A folder whose path leaves 20 bytes for a name.
  std::string folder = d.root();
  while (folder.size() < kPathMax - 20 - 1) {
    folder += std::string(std::min<size_t>(200, kPathMax - 20 - 1 - folder.size()), 'f') + "/";
  }
  fs::create_directories(folder);
  ASSERT_EQ(folder.size(), kPathMax - 20);
  const MailDestinations dest{folder, folder, folder, 0};
  const uint8_t bytes[] = {'x'};
  EXPECT_EQ(MimeUnpacker::WritePart(PartKind::Attachment, dest, bytes, 1, "0123456789012345678901234.txt"), 0);
  EXPECT_TRUE(fs::exists(folder + "01234567890123456789"));
  // A cut never splits a character: 20 bytes of room hold "a" and nine of the ten "é".
  std::string accents = "a";
  for (int i = 0; i < 10; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(MimeUnpacker::WritePart(PartKind::Attachment, dest, bytes, 1, (accents + ".pdf").c_str()), 0);
  EXPECT_TRUE(fs::exists(folder + accents.substr(0, 19)));
  EXPECT_EQ(MimeUnpacker::WritePart(PartKind::Text, dest, bytes, 1, ""), 0);  // corps.txt fits
  std::string deeper = folder + std::string(15, 'g') + "/";
  fs::create_directories(deeper);
  const MailDestinations deep{deeper, deeper, deeper, 0};
  EXPECT_EQ(MimeUnpacker::WritePart(PartKind::Text, deep, bytes, 1, ""), -1);  // corps.txt does not
  EXPECT_EQ(MimeUnpacker::WritePart(PartKind::Attachment, deep, bytes, 1, "name.txt"), 0);
  EXPECT_TRUE(fs::exists(deeper + "name"));
}

// A plain Base64 decoder for the corpus check: alphabet symbols only, up to the first pad.
std::string PlainBase64(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t v = alphabet.find(c);
    if (v == std::string::npos) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count % 4 == 0) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
    }
  }
  if (count % 4 >= 2) out += static_cast<char>(bits >> (count % 4 == 2 ? 4 : 10));
  if (count % 4 == 3) out += static_cast<char>(bits >> 2);
  return out;
}

// For an attachment written under a name that appears once in the mail as filename="NAME", in a
// part whose header says "Content-Transfer-Encoding: base64": the bytes that its Base64 decodes
// to, or nothing when the mail does not show such a part plainly.
std::optional<std::string> PlainAttachmentBy(const std::string& mail, const std::string& parameter) {
  const size_t at = mail.find(parameter);
  if (at == std::string::npos || mail.find(parameter, at + 1) != std::string::npos) return std::nullopt;
  const size_t start = mail.rfind("\n--", at);
  const size_t crlf = mail.find("\r\n\r\n", at), lf = mail.find("\n\n", at);
  const size_t blank = std::min(crlf, lf);
  if (start == std::string::npos || blank == std::string::npos) return std::nullopt;
  if (FindNoCase("Content-Transfer-Encoding: base64", std::string_view(mail).substr(start, blank - start), 0) ==
      kNoMatch) {
    return std::nullopt;
  }
  const size_t end = mail.find("\n--", blank);
  return PlainBase64(std::string_view(mail).substr(blank, end == std::string::npos ? std::string::npos : end - blank));
}

// The same for a name given as filename="NAME", else (once, and nowhere as a filename) as
// name="NAME".
std::optional<std::string> PlainAttachment(const std::string& mail, const std::string& name) {
  const auto byFileName = PlainAttachmentBy(mail, "filename=\"" + name + "\"");
  return byFileName ? byFileName : PlainAttachmentBy(mail, "name=\"" + name + "\"");
}

// The corpus mails follow other rules than ours, so they give invariants: every call returns a
// status of the contract, writes only plain files directly inside its three folders, and writes
// a plain Base64 attachment with a quoted file name as exactly the bytes its Base64 decodes to.
//
// Against the unpacker's earlier rules, these corpus mails now write differently, and why:
// - every mail with a second text part (list footers, the texts of forwarded messages, the
//   cpython msg_* and mimetools multi-* mails among them): corps.txt keeps the first text, the
//   others become attachment-N.txt; a second HTML part becomes attachment-N.html
//   (double-bound.msg, dovecot-malformed/019.eml);
// - non-text parts without a disposition (images of multipart/related, application/plain in
//   flanker/signed.eml, the png of multipart-related-mhtml.txt): files of their own, no longer
//   decoded into corps.txt;
// - names found only in Content-Type or in RFC 2231 form (attachment-filename-encoding-Latin1.msg
//   now "attachment.äöü" in UTF-8; example.msg no longer takes "18 +0000" from a Date line);
//   encoded words of a folded name no longer keep the fold (php-mime-mail-parser/m0013);
// - quoted-printable attachments are decoded (example.msg rhubarb.txt);
// - single-part mails whose body is the attachment (russian.msg, russian-headers.msg,
//   mimekit/partial/rfc2046.eml) write it to the attachment folder instead of corps.txt;
// - about 40 mails that failed with -3 (missing closing or first delimiter, LF-only unquoted
//   boundaries, parts without Content-Type, nameless last parts: badbound.msg, frag.msg,
//   multimixed-no-closing-boundary.raw, bad-final-boundary.raw, dovecot-malformed/0xx.eml,
//   the thunderbird smime and mime-torture mails, ...) now unpack with status 0;
// - mails whose parts have no blank line after their header (dovecot-malformed/000.eml) read the
//   whole part as header.
// - quoted-printable bodies with LF line ends take "=" LF as a soft line break instead of an
//   escape (office365.eml, empty-preamble.msg, thunderbird-signed.txt, m0008, m0013,
//   mail_test_5 and _6, multipart-related-mhtml.txt, thunderbird data/30-*.eml).
TEST(UnpackMailCorpusTest, RealMailsStayInTheirFolders) {
  KORVALIN_REQUIRE_CORPUS(root, "mime");
  int mails = 0;
  int attachments = 0;
  std::vector<std::string> failed;  // every corpus mail unpacks today
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().string().find("/expected/") != std::string::npos) continue;
    const std::string name = entry.path().filename().string();
    if (name.find("LICENSE") != std::string::npos || name.find("README") != std::string::npos ||
        name == "COPYING") {
      continue;
    }
    SCOPED_TRACE(entry.path().string());
    ++mails;
    Destinations d;
    const std::string mail = testing::ReadFile(entry.path().string());
    const Status status = d.Unpack(mail);
    EXPECT_TRUE(status == 0 || status == -1 || status == -3) << status;
    if (status != 0) failed.push_back(entry.path().string());
    for (const auto& item : fs::recursive_directory_iterator(d.root())) {
      const std::string relative = fs::relative(item.path(), d.root()).generic_string();
      if (item.is_directory()) {
        EXPECT_TRUE(relative == "mail" || relative == "html" || relative == "pj") << relative;
      } else {
        EXPECT_TRUE(item.is_regular_file()) << relative;
        const size_t slash = relative.find('/');
        ASSERT_NE(slash, std::string::npos) << relative;
        EXPECT_EQ(relative.find('/', slash + 1), std::string::npos) << relative;
        if (relative.rfind("pj/", 0) == 0 && relative != "pj/message.rtf") {
          const auto expected = PlainAttachment(mail, relative.substr(3));
          if (expected) {
            ++attachments;
            EXPECT_TRUE(testing::ReadFile(item.path().string()) == *expected) << relative;
          }
        }
      }
    }
  }
  EXPECT_GE(mails, 150);
  EXPECT_GE(attachments, 40);
  EXPECT_EQ(failed, std::vector<std::string>{});
}

// Every corpus mail whose attachment names Python's email package decodes to non-ASCII text
// (data/corpus-names.tsv: the mail's path in the corpus, the name in NFC) is written under that
// name.
TEST(UnpackMailCorpusTest, NonAsciiNamesAsPythonDecodesThem) {
  KORVALIN_REQUIRE_CORPUS(root, "mime");
  std::ifstream table(kData + "/corpus-names.tsv");
  ASSERT_TRUE(table.good());
  std::string line;
  int names = 0;
  while (std::getline(table, line)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string mailPath = root + "/" + line.substr(0, tab);
    const std::string name = line.substr(tab + 1);
    SCOPED_TRACE(mailPath);
    Destinations d;
    EXPECT_EQ(d.Unpack(testing::ReadFile(mailPath)), 0);
    const Files files = d.files();
    EXPECT_EQ(files.count("pj/" + name), 1u) << name;
    ++names;
  }
  EXPECT_GE(names, 7);
}

namespace letters {

// MemoryFiles keeps the unpacker's files by path.
class MemoryFiles : public PartWriter {
 public:
  platform::WriteResult WriteWhole(const char* path, const uint8_t* bytes, size_t count) override {
    files[path] = std::string(reinterpret_cast<const char*>(bytes), count);
    return platform::WriteResult::kWritten;
  }
  Files files;
};

Files Unpack(const std::string& mail, TextOutput output, Status* status) {
  MemoryFiles memory;
  MimeUnpacker unpacker(&memory, output);
  *status = unpacker.UnpackMail(mail, "m/", "h/", "p/", 0);
  return memory.files;
}

}  // namespace letters

// The table of letters: each in its charset, transfer encoding, under each Subject, alone or in a
// multipart, gives its text in UTF-8 (the command) and in Windows-1252 (the plug-in), its
// "TA=14/8" untouched.
TEST(UnpackMailTest, LettersInTheirOwnCharsets) {
  for (const testing::LetterMail& m : testing::LetterMails()) {
    SCOPED_TRACE(m.what);
    for (const TextOutput output : {TextOutput::kUtf8, TextOutput::kHost}) {
      Status status = 0;
      const Files files = letters::Unpack(m.mail, output, &status);
      EXPECT_EQ(status, 0);
      ASSERT_EQ(files.count("m/corps.txt"), 1u);
      EXPECT_EQ(testing::LetterText(files.at("m/corps.txt")),
                testing::LetterText(output == TextOutput::kUtf8 ? m.letter->utf8 : m.letter->host));
      const size_t expected = m.shape == testing::LetterShape::kSinglePart ? 1u : 2u;
      EXPECT_EQ(files.size(), expected);
      if (m.shape == testing::LetterShape::kMixed) {
        EXPECT_EQ(files.count("p/bilan.pdf"), 1u);
      }
      if (m.shape == testing::LetterShape::kAlternative) {
        EXPECT_EQ(testing::LetterText(files.count("h/corps.html") ? files.at("h/corps.html") : ""),
                  testing::kLetterHtml);
      }
    }
  }
}

// Which charset a body is read in: its part's, else the mail's (Content-Type, else the Subject's
// words), else UTF-8 when it is valid UTF-8, else Windows-1252; labels of Windows-1252's subsets
// read as Windows-1252. Nothing comes out in two encodings.
TEST(UnpackMailTest, BodyCharsetFallsBackInOrder) {
  const struct {
    const char* what;
    std::string mail;  // LF line ends, made CR LF before unpacking
    const char* utf8;
    const char* host;
  } cases[] = {
      {"no charset, valid UTF-8", "Content-Type: text/plain\n\n\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\n", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
       "\xE9t\xE9 \x80"},
      {"no charset, not UTF-8: Windows-1252", "Content-Type: text/plain\n\n\xE9t\xE9 \x80\n", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
       "\xE9t\xE9 \x80"},
      {"no Content-Type at all", "From: a\n\n\xE9t\xE9\n", "\xC3\xA9t\xC3\xA9", "\xE9t\xE9"},
      {"the mail's charset for a part without one",
       "Content-Type: multipart/mixed; charset=koi8-r; boundary=b\n\n--b\nContent-Type: text/plain\n\n\xE1\xEE\n--b--\n",
       "\xD0\x90\xD0\x9D", "??"},
      {"the Subject's charset when the mail names none",
       "Subject: =?windows-1251?B?wO0=?=\nContent-Type: text/plain\n\n\xC0\xED\n", "\xD0\x90\xD0\xBD", "??"},
      {"the part's charset before the mail's",
       "Subject: =?koi8-r?B?4e4=?=\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
       "Content-Type: text/plain; charset=iso-8859-15\n\n\xA4\n--b--\n",
       "\xE2\x82\xAC", "\x80"},
      {"us-ascii with 8-bit bytes reads as Windows-1252", "Content-Type: text/plain; charset=us-ascii\n\nl\x92" "eau\n",
       "l\xE2\x80\x99" "eau", "l\x92" "eau"},
      {"iso-8859-1 reads as Windows-1252, its superset", "Content-Type: text/plain; charset=ISO-8859-1\n\n\x93x\x94\n",
       "\xE2\x80\x9Cx\xE2\x80\x9D", "\x93x\x94"},
      {"an unknown charset: UTF-8 when valid", "Content-Type: text/plain; charset=x-unknown\n\n\xC3\xA9\n", "\xC3\xA9",
       "\xE9"},
      {"UTF-8 named but a stray byte: U+FFFD for it, the rest kept",
       "Content-Type: text/plain; charset=utf-8\n\n\xC3\xA9 \xE9 \xE2\x82\xAC\n", "\xC3\xA9 \xEF\xBF\xBD \xE2\x82\xAC",
       "\xE9 ? \x80"},
      {"UTF-16 in quoted-printable: the delimiter's line break is not a unit",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; charset=utf-16le\n"
       "Content-Transfer-Encoding: quoted-printable\n\n=E9=00=AC=20\n--b--\n",
       "\xC3\xA9\xE2\x82\xAC", "\xE9\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Status status = 0;
    const Files utf8 = letters::Unpack(CrLf(c.mail), TextOutput::kUtf8, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testing::LetterText(utf8.count("m/corps.txt") ? utf8.at("m/corps.txt") : "(none)"), c.utf8);
    const Files host = letters::Unpack(CrLf(c.mail), TextOutput::kHost, &status);
    EXPECT_EQ(testing::LetterText(host.count("m/corps.txt") ? host.at("m/corps.txt") : "(none)"), c.host);
  }
}

}  // namespace
}  // namespace korvalin
