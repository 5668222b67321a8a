// The digest, self-test, header word, lab report and MIME methods on Windows.
#include <windows.h>

#include <string>

#include "tests/support/letter_cases.h"
#include "tests/support/method_cases.h"
#include "tests/windows/check.h"
#include "tools/hprim_packer.h"

using korvalin::windows_tests::CallResult;
using korvalin::windows_tests::HostArg;
using korvalin::testing::Base64AreaCase;
using korvalin::testing::DigestCase;
using korvalin::testing::kBase64AreaCases;
using korvalin::testing::kDigestCases;

KORVALIN_SCENARIO("digests: RBSha1 and RBHexadecimal") {
  for (const DigestCase& c : kDigestCases) {
    // A null expected value means the case does not apply to that method, so one table serves both
    // digests.
    if (c.sha1 != nullptr) {
      // The by-reference argument starts as "old", so a handler that leaves it alone cannot pass
      // for one that wrote the digest.
      const CallResult digest = t.host().Call("RBSha1", {HostArg::String(c.input), HostArg::ByRef("old")});
      CHECK_CALLED(digest);
      CHECK_EQ(digest.result, 0);
      CHECK_EQ(digest.Ref("resultat").bytes, c.sha1);
    }
    if (c.hex != nullptr) {
      const CallResult hex = t.host().Call("RBHexadecimal", {HostArg::String(c.input), HostArg::ByRef("old")});
      CHECK_CALLED(hex);
      CHECK(hex.Ref("resultat").replaced);
      CHECK_EQ(hex.Ref("resultat").bytes, c.hex);
    }
  }
  // A million 'a': the FIPS 180 long vector, through a host string of that size.
  const CallResult million = t.host().Call("RBSha1", {HostArg::String(std::string(1000000, 'a')),
                                                     HostArg::ByRef("old")});
  CHECK_EQ(million.Ref("resultat").bytes, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
}

KORVALIN_SCENARIO("digests: RBTest round trip in its areas") {
  for (const Base64AreaCase& c : kBase64AreaCases) {
    const CallResult r = t.host().Call("RBTest", {HostArg::String(c.input), HostArg::ByRef("old")});
    CHECK_CALLED(r);
    // The expected status varies by case, but the result argument must be replaced whatever the
    // status is.
    CHECK_EQ(r.result, c.status);
    CHECK(r.Ref("resultat").replaced);
    CHECK_EQ(r.Ref("resultat").bytes, c.result);
  }
}

KORVALIN_SCENARIO("header words: RBDeISOChaine") {
  // In the first case the Q word's =E9 becomes the single byte E9, the plain " du " between the
  // words stays, and the Base64 word bGFibw== gives "labo". The other two hold text without
  // encoded words, which must come back unchanged.
  struct Case {
    const char* source;
    const char* text;
  } cases[] = {
      {"=?iso-8859-1?Q?R=E9sultats?= du =?UTF-8?B?bGFibw==?=", "R\xE9sultats du labo"},
      {"sans mot", "sans mot"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const CallResult r = t.host().Call("RBDeISOChaine", {HostArg::String(c.source), HostArg::ByRef("old")});
    CHECK_CALLED(r);
    // For the empty source this is what matters: the argument must be overwritten with nothing,
    // not left at "old".
    CHECK(r.Ref("resultat").replaced);
    CHECK_EQ(r.Ref("resultat").bytes, c.text);
  }
}

KORVALIN_SCENARIO("hprim: RBDHPRIM decodes a packet read by its length") {
  korvalin::tools::HprimPacketSpec wanted;
  wanted.emetteur = "LABO";
  wanted.cabinet = "Cabinet";
  wanted.medecin = "Dr Martin";
  wanted.key = "cle";
  // The report opens with the key itself, and its first bytes hold no run long enough to pack. XOR
  // of "cle" with "cle" therefore puts three 00 bytes right after the 256-byte header, which the
  // next check relies on. Changing the key or the start of the report can lose them.
  const std::string packet =
      korvalin::tools::MakeHprimPacket(wanted, "cle cle cle Glycemie 0,95 g/l\r\n");
  CHECK(packet.find('\0') != std::string::npos);  // the handler must read past NUL bytes
  // The length travels as its own argument, since a handler that measured the text up to the first
  // 00 would stop at the end of the header.
  const int32_t len = static_cast<int32_t>(packet.size());
  const CallResult r = t.host().Call("RBDHPRIM", {HostArg::String(packet), HostArg::Integer(len),
                                                  HostArg::ByRef("old"), HostArg::String("cle"),
                                                  HostArg::ByRef("old"), HostArg::ByRef("old")});
  CHECK_CALLED(r);
  CHECK_EQ(r.result, 0);
  CHECK(r.Ref("resultat").bytes.find("Glycemie 0,95 g/l\r") != std::string::npos);
  // The names sit in 40-byte fields filled up with blanks, and must come back without that
  // padding.
  CHECK_EQ(r.Ref("labo").bytes, "LABO");
  CHECK_EQ(r.Ref("destinataire").bytes, "Dr Martin");

  // The same complete packet is declared as 254 bytes, less than its 256-byte header. The declared
  // length must decide: the call returns -1 and leaves the result argument as it was.
  const CallResult shortPacket = t.host().Call(
      "RBDHPRIM", {HostArg::String(packet), HostArg::Integer(254), HostArg::ByRef("r"),
                   HostArg::String("cle"), HostArg::ByRef("l"), HostArg::ByRef("d")});
  CHECK_EQ(shortPacket.result, -1);
  CHECK(!shortPacket.Ref("resultat").replaced);
}

KORVALIN_SCENARIO("mime: RBDEMIMER writes body and attachments into Windows folders") {
  const std::string text = t.Folder("text");
  const std::string html = t.Folder("html");
  const std::string attachments = t.Folder("attachments");
  // The first part is the body, the second a Base64 attachment with a plain name, and the third an
  // attachment whose name tries to leave the folder. The Base64 texts decode to "%PDF-1.4" with a
  // line feed, nine bytes, and to "hack".
  const std::string mail =
      "From: labo@example.org\r\nSubject: =?iso-8859-1?Q?R=E9sultats?=\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n\r\n"
      "--XYZ\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nBonjour docteur\r\n"
      "--XYZ\r\nContent-Type: application/octet-stream; name=\"cr.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"cr.pdf\"\r\n\r\n"
      "JVBERi0xLjQK\r\n"
      "--XYZ\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"..\\..\\evil.txt\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\naGFjaw==\r\n"
      "--XYZ--\r\n";
  // Three different folders are passed, so a file written to the wrong one is not found by the
  // checks below.
  const CallResult r = t.host().Call("RBDEMIMER", {HostArg::String(mail), HostArg::String(text),
                                                   HostArg::String(html), HostArg::String(attachments),
                                                   HostArg::Integer(0)});
  CHECK_CALLED(r);
  CHECK_EQ(r.result, 0);
  // The body is searched for its text, not compared whole, while the attachments must match byte
  // for byte.
  CHECK(korvalin::windows_tests::ReadFileBytes(text + "corps.txt").find("Bonjour docteur") !=
        std::string::npos);
  CHECK_EQ(korvalin::windows_tests::ReadFileBytes(attachments + "cr.pdf"), "%PDF-1.4\n");
  // A name that climbs with Windows separators keeps its final component, inside the folder.
  CHECK_EQ(korvalin::windows_tests::ReadFileBytes(attachments + "evil.txt"), "hack");
  CHECK(korvalin::windows_tests::ReadFileBytes(attachments + "..\\..\\evil.txt").empty());
}

// The host's ANSI code page is Windows-1252 here, as on a French workstation; the DLL hands it
// every letter of the shared table in it, "?" for what it cannot hold.
KORVALIN_SCENARIO("mime: RBDEMIMER hands the host each letter in its ANSI code page") {
  CHECK_EQ(GetACP(), 1252u);
  const std::string folder = t.Folder("letters");
  int wrong = 0;
  for (const korvalin::testing::LetterMail& m : korvalin::testing::LetterMails()) {
    DeleteFileA((folder + "corps.txt").c_str());  // no letter reads as the one before
    const CallResult r = t.host().Call("RBDEMIMER", {HostArg::String(m.mail), HostArg::String(folder),
                                                     HostArg::String(folder), HostArg::String(folder),
                                                     HostArg::Integer(0)});
    CHECK_CALLED(r);
    const bool right = r.result == 0 && korvalin::testing::LetterText(korvalin::windows_tests::ReadFileBytes(
                                            folder + "corps.txt")) == korvalin::testing::LetterText(m.letter->host);
    // One line for each letter that comes out wrong, not one for each of its checks.
    if (!right && ++wrong <= 10) t.Check(false, "the letter reads in Windows-1252", __FILE__, __LINE__, m.what);
  }
  CHECK_EQ(wrong, 0);
}

KORVALIN_SCENARIO("mime: RBDEMIMER names that Windows can hold, none lost to a clash") {
  // One folder serves for text, HTML and attachments, so the body and the attachments compete for
  // the same names.
  const std::string folder = t.Folder("shared");
  // Part order decides who keeps a name. The body takes corps.txt first, so the attachment of that
  // name becomes "corps (2).txt". "r.txt. " loses its final dot and blank, which Windows does not
  // keep, and "R.TXT" then clashes with it because Windows names ignore case.
  const std::string mail =
      "From: labo@example.org\r\nContent-Type: multipart/mixed; boundary=\"XYZ\"\r\n\r\n"
      "--XYZ\r\nContent-Type: text/plain\r\n\r\nBonjour\r\n"
      "--XYZ\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"CON.txt\"\r\n\r\ndevice\r\n"
      "--XYZ\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"corps.txt\"\r\n\r\nother\r\n"
      "--XYZ\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"r.txt. \"\r\n\r\none\r\n"
      "--XYZ\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"R.TXT\"\r\n\r\ntwo\r\n"
      "--XYZ--\r\n";
  const CallResult r = t.host().Call("RBDEMIMER", {HostArg::String(mail), HostArg::String(folder),
                                                   HostArg::String(folder), HostArg::String(folder),
                                                   HostArg::Integer(0)});
  CHECK_CALLED(r);
  CHECK_EQ(r.result, 0);
  CHECK_EQ(korvalin::windows_tests::ReadFileBytes(folder + "corps.txt"), "Bonjour\r\n");
  // CON is a device name on Windows even with an extension, so the prefix turns it into an
  // ordinary file name.
  CHECK_EQ(korvalin::windows_tests::ReadFileBytes(folder + "_CON.txt"), "device\r\n");
  CHECK_EQ(korvalin::windows_tests::ReadFileBytes(folder + "corps (2).txt"), "other\r\n");
  CHECK_EQ(korvalin::windows_tests::ReadFileBytes(folder + "r.txt"), "one\r\n");
  // The number goes before the extension, and the letters keep the case the mail gave them.
  CHECK_EQ(korvalin::windows_tests::ReadFileBytes(folder + "R (2).TXT"), "two\r\n");
}
