#include "mail/mime_unpacker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "mail/codecs.h"
#include "tests/mail/corpus.h"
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
      {"lf-unquoted", 0, nullptr},    {"no-closing", -3, nullptr},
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

TEST(UnpackMailTest, SmimeObjectNeedsAFileToWrite) {
  Destinations d;
  EXPECT_EQ(d.Unpack(testing::ReadFile(kData + "/smime.eml")), -3);  // pjfolder is a folder
  EXPECT_EQ(d.files(), Files{});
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
      {"a part without Content-Type is not written",
       kHead + "--b\nX-Other: 1\n\nlost\n--b\nContent-Type: text/plain\n\nkept\n--b--\n", 0,
       {{"mail/corps.txt", "kept\r\n"}}},
      {"no part with Content-Type: failure, nothing written",
       kHead + "--b\nX-Other: 1\n\nlost\n--b--\n", -3, {}},
      {"an attachment without a file name cannot be created; last part, so -3",
       kHead + "--b\nContent-Type: text/plain\n\nbody\n--b\nContent-Type: text/plain\n"
               "Content-Disposition: attachment\n\ndata\n--b--\n",
       -3, {{"mail/corps.txt", "body\r\n"}}},
      {"a failed part before a good one: 0",
       kHead + "--b\nContent-Type: text/plain\nContent-Disposition: attachment\n\ndata\n"
               "--b\nContent-Type: text/plain\n\nbody\n--b--\n",
       0, {{"mail/corps.txt", "body\r\n"}}},
      {"base64 header without the blank after the colon is not recognised",
       kHead + "--b\nContent-Type: text/plain\nContent-Transfer-Encoding:base64\n\nYWJj\n--b--\n", 0,
       {{"mail/corps.txt", "YWJj\r\n"}}},
      {"base64 header in lower case, value in upper case: recognised",
       kHead + "--b\nContent-Type: text/plain\ncontent-transfer-encoding: BASE64\n\nYWJj\n--b--\n", 0,
       {{"mail/corps.txt", "abc"}}},
      {"a disposition written in a body does not make an attachment",
       kHead + "--b\nContent-Type: text/plain\n\nContent-disposition: attachment\n--b--\n", 0,
       {{"mail/corps.txt", "Content-disposition: attachment\r\n"}}},
      {"an rtf body goes to message.rtf",
       kHead + "--b\nContent-Type: application/rtf\nContent-Transfer-Encoding: base64\n\nYWJj\n--b--\n", 0,
       {{"pj/message.rtf", "abc"}}},
      {"the delimiter inside a body splits the part there",
       kHead + "--b\nContent-Type: text/plain\n\none --b two\n--b--\n", 0,
       {{"mail/corps.txt", "one "}}},
      {"a utf-8 Subject: bodies without encoding are tried as base64, then folded",
       "Subject: =?utf-8?Q?R=C3=A9sultat?=\n" + kHead +
           "--b\nContent-Type: text/plain\n\nw6k=\n--b\nContent-Type: text/html\n\n<p>x</p>\n--b--\n",
       0, {{"mail/corps.txt", "\xe9"}, {"html/corps.html", "<p>x</p>\r\n"}}},
      {"a utf-8 Subject: a body with bad base64 is quoted-printable, then folded",
       "Subject: =?utf-8?Q?R=C3=A9sultat?=\n" + kHead +
           "--b\nContent-Type: text/plain\n\ncaf=C3=A9, =C5=93uvre.\n--b--\n",
       0, {{"mail/corps.txt", "caf\xe9, \x9cuvre.\r\n"}}},
      {"an iso-8859-1 Subject: bodies without encoding are quoted-printable",
       "Subject: =?iso-8859-1?Q?R=E9sultat?=\n" + kHead + "--b\nContent-Type: text/plain\n\ncaf=E9\n--b--\n",
       0, {{"mail/corps.txt", "caf\xe9\r\n"}}},
      {"a Subject after the header block gives no hint",
       kHead + "Subject: =?iso-8859-1?Q?x?=\n--b\nContent-Type: text/plain\n\ncaf=E9\n--b--\n", 0,
       {{"mail/corps.txt", "caf=E9\r\n"}}},
      {"a container whose boundary repeats the enclosing one is a leaf",
       kHead + "--b\nContent-Type: multipart/alternative; boundary=\"b\"\n\ninner\n--b--\n", 0,
       {{"mail/corps.txt", "inner\r\n"}}},
      {"a nested walk that fails makes the container a leaf",
       kHead + "--b\nContent-Type: multipart/alternative; boundary=\"c\"\n\n--c\nContent-Type: text/plain\n"
               "\nnever closed\n--b--\n",
       0, {{"mail/corps.txt", "--c\r\nContent-Type: text/plain\r\n\r\nnever closed\r\n"}}},
      {"no closing delimiter", kHead + "--b\nContent-Type: text/plain\n\ntext\n", -3, {}},
      {"no first delimiter", kHead + "Content-Type: text/plain\n\ntext\n", -3, {}},
      {"an empty mail is an empty text body", "", 0, {{"mail/corps.txt", ""}}},
  };
  for (const InlineCase& c : cases) {
    SCOPED_TRACE(c.what);
    Destinations d;
    EXPECT_EQ(d.Unpack(CrLf(c.mail)), c.status);
    EXPECT_EQ(d.files(), c.files);
  }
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
  ASSERT_EQ(files.count("mail/corps.txt"), 1u);
  const std::string& text = files.at("mail/corps.txt");
  // The sixteenth level is the last walked; the seventeenth container comes out whole.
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
      {"boundary=lf\n\nmore\n;", "--lfmore", 18},  // LF-only: runs on to the ";"
      {"boundary=lf\n\nmore\n", "", 0},            // the text ends first: single-part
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

TEST(ExtractFileNameTest, Values) {
  const std::pair<std::string, std::string> cases[] = {
      {"Content-Disposition: attachment; filename=\"a.pdf\"\r\n", "a.pdf"},
      {"Content-Type: x; name=\"n.txt\"\r\nContent-Disposition: attachment; filename=\"f.txt\"\r\n", "f.txt"},
      {"Content-Type: x; name=\"n.txt\"\r\nContent-Disposition: attachment\r\n", "n.txt"},
      {"Content-Disposition: attachment; filename=\"=?iso-8859-1?Q?caf=E9.txt?=\"\r\n", "caf\xe9.txt"},
      {"Content-Disposition: attachment; filename= plain.txt ; size=3\r\n", "plain.txt"},
      {"Content-Disposition: attachment; filename=plain.txt\r\nX: 1\r\n", "plain.txt"},
      {"Content-Disposition: attachment; filename=\"open\r\n", ""},
      {"Content-Disposition: attachment; filename=\"" + std::string(400, 'x') + "\"", std::string(255, 'x')},
      {"Content-Disposition: attachment\r\n", ""},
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
      {"Subject: =?utf-8?Q?x?=\n\nbody", CharsetHint::None},                // no CR LF CR LF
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MimeUnpacker::WritePart(PartKind::Attachment, dest, bytes, 1, c.name), c.status);
    if (c.written != nullptr) {
      EXPECT_EQ(d.files().count(c.written), 1u);
    }
  }
  EXPECT_EQ(d.files().size(), 4u);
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
std::optional<std::string> PlainAttachment(const std::string& mail, const std::string& name) {
  const std::string parameter = "filename=\"" + name + "\"";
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

// The corpus mails follow other rules than ours, so they give invariants: every call returns a
// status of the contract, writes only plain files directly inside its three folders, and writes
// a plain Base64 attachment with a quoted file name as exactly the bytes its Base64 decodes to.
TEST(UnpackMailCorpusTest, RealMailsStayInTheirFolders) {
  KORVALIN_REQUIRE_CORPUS(root, "mime");
  int mails = 0;
  int attachments = 0;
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
  EXPECT_GE(attachments, 10);
}

}  // namespace
}  // namespace korvalin
