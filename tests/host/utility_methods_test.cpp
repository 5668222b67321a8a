// The digest, self-test, header word and lab report methods, called through the plug-in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host/plugin_fixture.h"
#include "tests/support/letter_cases.h"
#include "tests/support/method_cases.h"
#include "tests/support/name_cases.h"
#include "tests/support/temp_dir.h"
#include "tools/hprim_packer.h"

namespace korvalin::testing {
namespace {

using UtilityMethodsTest = PluginTest;

// Each row of kDigestCases can serve two methods: RBSha1 is called only where the row has a sha1,
// and RBHexadecimal only where it has a hex. The two checks are independent, so a row may cover
// one method alone.
TEST_F(UtilityMethodsTest, DigestsAndHexadecimal) {
  for (const DigestCase& c : kDigestCases) {
    SCOPED_TRACE(c.input);
    if (c.sha1 != nullptr) {
      // The by-reference argument starts as "old", so a handler that returns 0 without storing
      // anything fails the comparison of bytes below.
      const CallResult digest = host_.Call("RBSha1", {HostArg::String(c.input), HostArg::ByRef("old")});
      // ASSERT_TRUE leaves the whole test, not just this row: when the call did not take place,
      // its status and arguments say nothing.
      ASSERT_TRUE(digest.called) << digest.error;
      EXPECT_EQ(digest.result, 0);
      EXPECT_EQ(digest.Ref("resultat").bytes, c.sha1);
    }
    if (c.hex == nullptr) continue;
    const CallResult hex = host_.Call("RBHexadecimal", {HostArg::String(c.input), HostArg::ByRef("old")});
    ASSERT_TRUE(hex.called) << hex.error;
    // The flag shows that the plug-in assigned the argument; the bytes then show what it assigned.
    EXPECT_TRUE(hex.Ref("resultat").replaced);
    EXPECT_EQ(hex.Ref("resultat").bytes, c.hex);
  }
}

// The table gives a status as well as the bytes for each input, and the argument must be replaced
// in every row, whatever status the row expects.
TEST_F(UtilityMethodsTest, Base64RoundTripInItsAreas) {
  for (const Base64AreaCase& c : kBase64AreaCases) {
    SCOPED_TRACE(c.input.size());
    const CallResult r = host_.Call("RBTest", {HostArg::String(c.input), HostArg::ByRef("old")});
    ASSERT_TRUE(r.called) << r.error;
    EXPECT_EQ(r.result, c.status);
    EXPECT_TRUE(r.Ref("resultat").replaced);
    EXPECT_EQ(r.Ref("resultat").bytes, c.result);
  }
}

// Two encoded words with plain text between them: the Q word turns =E9 into the single byte E9,
// the B word bGFibw== gives "labo", and " du " keeps its blanks.
TEST_F(UtilityMethodsTest, HeaderWords) {
  const CallResult r = host_.Call(
      "RBDeISOChaine", {HostArg::String("=?iso-8859-1?Q?R=E9sultats?= du =?UTF-8?B?bGFibw==?="),
                        HostArg::ByRef("old")});
  ASSERT_TRUE(r.called) << r.error;
  EXPECT_EQ(r.Ref("resultat").bytes, "R\xE9sultats du labo");
  // Text without an encoded word must still be stored in the argument, unchanged, in place of
  // "old".
  const CallResult plain = host_.Call("RBDeISOChaine", {HostArg::String("sans mot"), HostArg::ByRef("old")});
  EXPECT_EQ(plain.Ref("resultat").bytes, "sans mot");
}

// Builds a packet whose fields the tests below look for: emetteur comes back as "labo" and medecin
// as "destinataire". The key here must stay the same as the "cle" that those tests pass to
// RBDHPRIM.
std::string Packet(const std::string& report) {
  tools::HprimPacketSpec wanted;
  wanted.emetteur = "LABO";
  wanted.cabinet = "Cabinet";
  wanted.medecin = "Dr Martin";
  wanted.key = "cle";
  return tools::MakeHprimPacket(wanted, report);
}

TEST_F(UtilityMethodsTest, HprimPacketWithNulBytesIsReadByItsLength) {
  // The mask makes NUL bytes inside the packet; the handler must read past them.
  const std::string packet = Packet("cle cle cle Glycemie 0,95 g/l\r\n");
  // Guards the premise of the test: if another report or key gave a packet without NUL bytes, a
  // handler that stops at the first NUL would pass unnoticed.
  ASSERT_NE(packet.find('\0'), std::string::npos);
  const int32_t len = static_cast<int32_t>(packet.size());
  for (int32_t claimed : {len, len + 1000}) {  // a longer len is clamped to the host's bytes
    SCOPED_TRACE(claimed);
    const CallResult r = host_.Call("RBDHPRIM", {HostArg::String(packet), HostArg::Integer(claimed),
                                                 HostArg::ByRef("old"), HostArg::String("cle"),
                                                 HostArg::ByRef("old"), HostArg::ByRef("old")});
    ASSERT_TRUE(r.called) << r.error;
    EXPECT_EQ(r.result, 0);
    // A search, not an equality, so other text may stand around the line. It ends at the CR, which
    // leaves open what follows it in the result.
    EXPECT_NE(r.Ref("resultat").bytes.find("Glycemie 0,95 g/l\r"), std::string::npos) << r.Ref("resultat").bytes;
    EXPECT_EQ(r.Ref("labo").bytes, "LABO");
    EXPECT_EQ(r.Ref("destinataire").bytes, "Dr Martin");
    EXPECT_TRUE(host_.faults().empty());
  }
}

TEST_F(UtilityMethodsTest, ShortHprimPacketLeavesItsResultsAlone) {
  const std::string packet = Packet("texte");
  // A length just under 255, an empty one and a negative one must all be refused with -1, although
  // the string passed is the same whole packet each time.
  for (int32_t len : {254, 0, -5}) {
    SCOPED_TRACE(len);
    const CallResult r = host_.Call("RBDHPRIM", {HostArg::String(packet), HostArg::Integer(len),
                                                 HostArg::ByRef("r"), HostArg::String("cle"),
                                                 HostArg::ByRef("l"), HostArg::ByRef("d")});
    ASSERT_TRUE(r.called) << r.error;
    EXPECT_EQ(r.result, -1);
    // The replaced flag is checked because it also catches a handler that stores the same bytes
    // again, which comparing values would miss.
    for (const char* name : {"resultat", "labo", "destinataire"}) EXPECT_FALSE(r.Ref(name).replaced) << name;
  }
  // A packet of 300 bytes that the host says holds 200 is short.
  const CallResult clamped = host_.Call("RBDHPRIM", {HostArg::String(packet.substr(0, 200)), HostArg::Integer(300),
                                                     HostArg::ByRef("r"), HostArg::String("cle"),
                                                     HostArg::ByRef("l"), HostArg::ByRef("d")});
  // The claim of 300 does not help: what counts is the smaller of the claimed length and the bytes
  // present, here 200, which is below the 254 already refused above.
  EXPECT_EQ(clamped.result, -1);
}

// Uses a separate folder for each kind of output, so that a part written to the wrong one is not
// found. File names are appended directly to path(), which therefore has to end in a separator.
TEST_F(UtilityMethodsTest, MimeMailIntoItsFolders) {
  TempDir text, html, attachments;
  const std::string mail =
      "From: labo@example.org\r\nSubject: =?iso-8859-1?Q?R=E9sultats?=\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n\r\n"
      "--XYZ\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nBonjour docteur\r\n"
      "--XYZ\r\nContent-Type: application/octet-stream; name=\"cr.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"cr.pdf\"\r\n\r\n"
      "JVBERi0xLjQK\r\n"
      "--XYZ\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"../../evil.txt\"\r\n\r\naGFjaw==\r\n"
      "--XYZ--\r\n";
  const CallResult r = host_.Call("RBDEMIMER", {HostArg::String(mail), HostArg::String(text.path()),
                                                HostArg::String(html.path()), HostArg::String(attachments.path()),
                                                HostArg::Integer(0)});
  ASSERT_TRUE(r.called) << r.error;
  EXPECT_EQ(r.result, 0);
  EXPECT_NE(ReadFile(text.path() + "corps.txt").find("Bonjour docteur"), std::string::npos);
  // The twelve base64 characters decode to these nine bytes, and the equality leaves no room for a
  // line end taken over from the mail.
  EXPECT_EQ(ReadFile(attachments.path() + "cr.pdf"), "%PDF-1.4\n");
  // The traversal name keeps its final component, inside the attachment folder.
  EXPECT_EQ(ReadFile(attachments.path() + "evil.txt"), "hack");
  // This path climbs two levels out of the folder, to where the name as sent would point. The
  // check relies on ReadFile giving an empty string when there is no file.
  EXPECT_TRUE(ReadFile(attachments.path() + "../../evil.txt").empty());
}

// The Linux plug-in hands its Windows-1252 host every letter of the shared table in
// Windows-1252, "?" for what it cannot hold, whatever the letter's charset, transfer encoding,
// Subject and place in the mail.
TEST_F(UtilityMethodsTest, MimeLettersInTheHostsCharset) {
  TempDir folder;
  for (const testing::LetterMail& m : testing::LetterMails()) {
    SCOPED_TRACE(m.what);
    std::remove((folder.path() + "corps.txt").c_str());  // no letter reads as the one before
    const CallResult r = host_.Call("RBDEMIMER", {HostArg::String(m.mail), HostArg::String(folder.path()),
                                                  HostArg::String(folder.path()), HostArg::String(folder.path()),
                                                  HostArg::Integer(0)});
    ASSERT_TRUE(r.called) << r.error;
    EXPECT_EQ(r.result, 0);
    // Both sides go through LetterText, so the file and the table's expected bytes are compared in
    // the same form.
    EXPECT_EQ(testing::LetterText(ReadFile(folder.path() + "corps.txt")), testing::LetterText(m.letter->host));
  }
}

// The Linux plug-in writes every name of the shared table in UTF-8, as its sender wrote it.
TEST_F(UtilityMethodsTest, MimeNamesAsTheirSendersWroteThem) {
  TempDir folder;
  const CallResult r = host_.Call("RBDEMIMER", {HostArg::String(NameCasesMail()), HostArg::String(folder.path()),
                                                HostArg::String(folder.path()), HostArg::String(folder.path()),
                                                HostArg::Integer(0)});
  ASSERT_TRUE(r.called) << r.error;
  EXPECT_EQ(r.result, 0);
  // Counts the rows in table order, because the content of each part is its number: the first
  // row's file holds "part 0". The increment sits inside EXPECT_EQ, which evaluates its arguments
  // once, so it advances once per row.
  int i = 0;
  for (const AttachmentNameCase& c : kAttachmentNameCases) {
    EXPECT_EQ(ReadFile(folder.path() + c.name), "part " + std::to_string(i++) + "\r\n") << c.what;
  }
  // The body shares the folder with all the attachments and must not be overwritten by one of
  // them.
  EXPECT_EQ(ReadFile(folder.path() + "corps.txt"), "Noms.\r\n");
}

// The plug-in writes each hostile name plain, and nothing else.
TEST_F(UtilityMethodsTest, MimeHostileNamesComeOutPlain) {
  TempDir folder;
  const CallResult r = host_.Call("RBDEMIMER", {HostArg::String(NameCasesMail(kHostileNameCases)),
                                                HostArg::String(folder.path()), HostArg::String(folder.path()),
                                                HostArg::String(folder.path()), HostArg::Integer(0)});
  ASSERT_TRUE(r.called) << r.error;
  EXPECT_EQ(r.result, 0);
  int i = 0;
  for (const AttachmentNameCase& c : kHostileNameCases) {
    EXPECT_EQ(ReadFile(folder.path() + c.name), "part " + std::to_string(i++) + "\r\n") << c.what;
  }
  const auto entries = std::filesystem::directory_iterator(folder.path());
  // The extra one is the body's own file. The iterator does not descend, so a subfolder made from
  // a name would count as an entry too and break the sum. It is also single-pass: entries is used
  // up after this count.
  EXPECT_EQ(static_cast<size_t>(std::distance(begin(entries), end(entries))), std::size(kHostileNameCases) + 1);
}

// Unpacks the same mail twice into one folder: the first run creates the files, the second
// replaces them after one has been given another mode.
TEST_F(UtilityMethodsTest, MimePartsAreTheOwnersAloneAndReplacedOnesKeepTheirMode) {
  // Fixes the mask so that the outcome does not depend on the environment. Under 022 a file
  // created with the usual 0666 would be 0644, so 0600 below must come from the plug-in itself.
  const mode_t oldUmask = umask(022);
  TempDir folder;
  const std::string mail =
      "Subject: CR\r\nContent-Type: multipart/mixed; boundary=\"XYZ\"\r\n\r\n"
      "--XYZ\r\nContent-Type: text/plain\r\n\r\nBonjour docteur\r\n"
      "--XYZ\r\nContent-Type: text/html\r\n\r\n<html>Bonjour</html>\r\n"
      "--XYZ\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"cr.pdf\"\r\n\r\nJVBERi0xLjQK\r\n"
      "--XYZ--\r\n";
  const auto unpack = [&] {
    return host_.Call("RBDEMIMER", {HostArg::String(mail), HostArg::String(folder.path()),
                                    HostArg::String(folder.path()), HostArg::String(folder.path()),
                                    HostArg::Integer(0)}).result;
  };
  const auto mode = [&](const char* name) {
    struct stat s{};
    // The mask drops the file type bits, so 0100600 becomes 0600. A file that cannot be examined
    // gives 07777, which matches none of the expected modes, so a missing file fails the test.
    return stat((folder.path() + name).c_str(), &s) == 0 ? s.st_mode & 07777 : 07777;
  };
  ASSERT_EQ(unpack(), 0);
  for (const char* name : {"corps.txt", "corps.html", "cr.pdf"}) EXPECT_EQ(mode(name), 0600u) << name;
  // 0640 is neither the 0600 of a new file nor the 0644 the umask would give, so finding it after
  // the second run shows that the existing mode was kept.
  ASSERT_EQ(chmod((folder.path() + "cr.pdf").c_str(), 0640), 0);
  ASSERT_EQ(unpack(), 0);
  EXPECT_EQ(mode("cr.pdf"), 0640u);
  EXPECT_EQ(mode("corps.txt"), 0600u);
  // The second run must replace the content: appending would give the nine bytes twice.
  EXPECT_EQ(ReadFile(folder.path() + "cr.pdf"), "%PDF-1.4\n");
  // The mask belongs to the whole process, so it is put back for the tests that run later.
  umask(oldUmask);
}

// One folder for everything: the body keeps corps.txt, attachments of one name do not replace
// each other, a nameless image gets a name, and a closing text footer still leaves 0.
TEST_F(UtilityMethodsTest, MimeMailNamesClashAndFooterInOneFolder) {
  TempDir folder;
  const std::string mail =
      "From: labo@example.org\r\nContent-Type: multipart/mixed; boundary=\"XYZ\"\r\n\r\n"
      "--XYZ\r\nContent-Type: text/plain\r\n\r\nBonjour\r\n"
      "--XYZ\r\nContent-Type: application/pdf; name=\"cr.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "JVBERi0xLjQK\r\n"
      "--XYZ\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"CR.PDF\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjUK\r\n"
      "--XYZ\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"corps.txt\"\r\n\r\n"
      "not the body\r\n"
      "--XYZ\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\nR0lGODlh\r\n"
      "--XYZ\r\nContent-Type: text/plain\r\nContent-Disposition: inline\r\n\r\n-- footer\r\n"
      "--XYZ--\r\n";
  const CallResult r = host_.Call("RBDEMIMER", {HostArg::String(mail), HostArg::String(folder.path()),
                                                HostArg::String(folder.path()), HostArg::String(folder.path()),
                                                HostArg::Integer(0)});
  ASSERT_TRUE(r.called) << r.error;
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(ReadFile(folder.path() + "corps.txt"), "Bonjour\r\n");
  // The number goes before the extension, and the attachment gives way to the body, which already
  // holds corps.txt.
  EXPECT_EQ(ReadFile(folder.path() + "corps (2).txt"), "not the body\r\n");
  EXPECT_EQ(ReadFile(folder.path() + "cr.pdf"), "%PDF-1.4\n");
  // CR.PDF counts as a clash with cr.pdf even where the file system tells them apart; the new name
  // keeps the sender's capitals.
  EXPECT_EQ(ReadFile(folder.path() + "CR (2).PDF"), "%PDF-1.5\n");
  // The number is the part's place in the mail, with the body as 1: the image is the fifth part
  // and the footer the sixth. The extension follows the Content-Type.
  EXPECT_EQ(ReadFile(folder.path() + "attachment-5.gif"), "GIF89a");
  EXPECT_EQ(ReadFile(folder.path() + "attachment-6.txt"), "-- footer\r\n");
}

// A mail of which nothing can be written reports -3; one whose parts were written reports 0
// even when its last part has no name.
TEST_F(UtilityMethodsTest, MimeStatusReportsTheWholeMail) {
  TempDir folder;
  const std::string mail =
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: application/pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b\r\nContent-Type: text/plain\r\n"
      "Content-Disposition: attachment\r\n\r\nlast\r\n--b--\r\n";
  // Returns the whole CallResult, so that the first use can check called and error before the
  // status.
  auto call = [&](const std::string& where) {
    return host_.Call("RBDEMIMER", {HostArg::String(mail), HostArg::String(where), HostArg::String(where),
                                    HostArg::String(where), HostArg::Integer(0)});
  };
  const CallResult written = call(folder.path());
  ASSERT_TRUE(written.called) << written.error;
  EXPECT_EQ(written.result, 0);
  EXPECT_EQ(ReadFile(folder.path() + "attachment-1.pdf"), "%PDF-1.4\n");
  EXPECT_EQ(ReadFile(folder.path() + "attachment-2.txt"), "last\r\n");
  // The same mail now goes to a folder that was never created, so only the destination can explain
  // the different status. The plug-in is expected not to create the folder.
  EXPECT_EQ(call(folder.path() + "missing/").result, -3);
}

}  // namespace
}  // namespace korvalin::testing
