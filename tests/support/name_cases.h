// Attachment names as senders write them, and the name each must be written under: the table
// that the unpacker, the Linux plug-in, the korvalin command and the DLL under Wine are all
// checked against. Header only and free of GoogleTest, like method_cases.h.
#pragma once

#include <cstddef>
#include <string>

namespace korvalin::testing {

// One attachment part: the header lines that name it (LF line ends; bytes as the sender wrote
// them) and its expected name in UTF-8.
// |windowsCodePage| names the Windows code page that the case needs beyond the common ones (0:
// none); kNoWindowsCodePage marks a charset Windows has no code page for, whose name the DLL
// writes as Windows-1252 reads its bytes.
inline constexpr unsigned kNoWindowsCodePage = 1;
struct AttachmentNameCase {
  const char* what;
  const char* header;
  const char* name;
  unsigned windowsCodePage = 0;
};

inline const AttachmentNameCase kAttachmentNameCases[] = {
    {"RFC 2231 UTF-8",
     "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sultat.pdf",
     "r\xC3\xA9sultat.pdf"},
    {"RFC 2231 ISO-8859-1 with a language",
     "Content-Disposition: attachment; filename*=iso-8859-1'fr'compte-rendu%20%E9.pdf",
     "compte-rendu \xC3\xA9.pdf"},
    {"continuations out of order, a character split between pieces",
     "Content-Disposition: attachment;\n filename*1*=%B0.pdf;\n filename*0*=utf-8''ordonnance%C2",
     "ordonnance\xC2\xB0.pdf"},
    {"blanks around = and *=",
     "Content-Disposition: attachment; filename* = UTF-8''%C3%A9t%C3%A9.txt",
     "\xC3\xA9t\xC3\xA9.txt"},
    {"filename* wins over filename",
     "Content-Disposition: attachment; filename=\"bilan.pdf\"; filename*=UTF-8''bilan%20sanguin%20%C3%A0%20jeun.pdf",
     "bilan sanguin \xC3\xA0 jeun.pdf"},
    {"lower-case B word",
     "Content-Disposition: attachment; filename=\"=?utf-8?b?bGV0dHJlIMOgIE1tZSBEdXByw6kuZG9j?=\"",
     "lettre \xC3\xA0 Mme Dupr\xC3\xA9.doc"},
    {"lower-case Q word, _ as a blank, lower-case hexadecimal",
     "Content-Disposition: attachment; filename=\"=?utf-8?q?prise_de_sang.pdf?=\"",
     "prise de sang.pdf"},
    {"a character split across two words",
     "Content-Disposition: attachment;\n filename=\"=?UTF-8?B?ww==?=\n =?UTF-8?B?qWNob2dyYXBoaWUucGRm?=\"",
     "\xC3\xA9" "chographie.pdf"},
    {"KOI8-R word",
     "Content-Disposition: attachment; filename=\"=?koi8-r?B?89DJ08/LLmRvYw==?=\"",
     "\xD0\xA1\xD0\xBF\xD0\xB8\xD1\x81\xD0\xBE\xD0\xBA.doc"},
    {"KOI8-U word",
     "Content-Disposition: attachment; filename=\"=?koi8-u?B?t9bByy50eHQ=?=\"",
     "\xD0\x87\xD0\xB6\xD0\xB0\xD0\xBA.txt"},
    {"Windows-1250 Q word",
     "Content-Disposition: attachment; filename=\"=?windows-1250?Q?=8Elu=9Dou=E8k=FD_k=F9=F2.txt?=\"",
     "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88.txt"},
    {"Windows-1253 word",
     "Content-Disposition: attachment; filename=\"=?windows-1253?B?wfH35d/vLnR4dA==?=\"",
     "\xCE\x91\xCF\x81\xCF\x87\xCE\xB5\xCE\xAF\xCE\xBF.txt"},
    {"ISO-8859-2 word",
     "Content-Disposition: attachment; filename=\"=?iso-8859-2?q?=a3=f3d=bc.txt?=\"",
     "\xC5\x81\xC3\xB3" "d\xC5\xBA.txt"},
    {"ISO-8859-7 RFC 2231",
     "Content-Disposition: attachment; filename*=iso-8859-7''%C9%E1%F4%F1%FC%F2.txt",
     "\xCE\x99\xCE\xB1\xCF\x84\xCF\x81\xCF\x8C\xCF\x82.txt"},
    {"ISO-8859-15 euro sign",
     "Content-Disposition: attachment; filename=\"=?iso-8859-15?q?=a4_facture.pdf?=\"",
     "\xE2\x82\xAC facture.pdf"},
    {"ISO-8859-16 word",
     "Content-Disposition: attachment; filename=\"=?iso-8859-16?q?=dear=e3.txt?=\"",
     "\xC8\x9A" "ar\xC4\x83.txt", kNoWindowsCodePage},
    {"Windows-1258 word",
     "Content-Disposition: attachment; filename=\"=?windows-1258?B?Vmnq8nQudHh0?=\"",
     "Vi\xE1\xBB\x87t.txt"},
    {"Shift_JIS word",
     "Content-Disposition: attachment; filename=\"=?shift_jis?B?jpGXvy5wZGY=?=\"",
     "\xE8\xB3\x87\xE6\x96\x99.pdf"},
    {"EUC-JP word",
     "Content-Disposition: attachment; filename=\"=?euc-jp?B?uKG6urfrsswucGRm?=\"",
     "\xE6\xA4\x9C\xE6\x9F\xBB\xE7\xB5\x90\xE6\x9E\x9C.pdf"},
    {"ISO-2022-JP word",
     "Content-Disposition: attachment; filename=\"=?iso-2022-jp?B?GyRCP0dDRz1xGyhCLnBkZg==?=\"",
     "\xE8\xA8\xBA\xE6\x96\xAD\xE6\x9B\xB8.pdf", 50220},
    {"GB2312 word",
     "Content-Disposition: attachment; filename=\"=?gb2312?B?sai45i50eHQ=?=\"",
     "\xE6\x8A\xA5\xE5\x91\x8A.txt"},
    {"GBK word",
     "Content-Disposition: attachment; filename=\"=?gbk?B?sqGadi50eHQ=?=\"",
     "\xE7\x97\x85\xE6\xAD\xB7.txt"},
    {"GB18030 word",
     "Content-Disposition: attachment; filename=\"=?gb18030?B?vOzR6bWlLnR4dA==?=\"",
     "\xE6\xA3\x80\xE9\xAA\x8C\xE5\x8D\x95.txt", 54936},
    {"Big5 word",
     "Content-Disposition: attachment; filename=\"=?big5?B?wuWwfC50eHQ=?=\"",
     "\xE9\x86\xAB\xE9\x99\xA2.txt"},
    {"EUC-KR word",
     "Content-Disposition: attachment; filename=\"=?euc-kr?B?u+fB+C5qcGc=?=\"",
     "\xEC\x82\xAC\xEC\xA7\x84.jpg"},
    {"raw UTF-8",
     "Content-Disposition: attachment; filename=\"radiographie \xE9.png\"",
     "radiographie \xC3\xA9.png"},
    {"raw Windows-1251 in the part's charset",
     "Content-Type: application/octet-stream; charset=windows-1251; name=\"\xCF\xF0\xE8\xE2\xE5\xF2.txt\"",
     "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt"},
    {"raw ISO-8859-1, no charset",
     "Content-Disposition: attachment; filename=\"HasenundFr\xF6sche.txt\"",
     "HasenundFr\xC3\xB6sche.txt"},
    {"beyond the Basic Multilingual Plane",
     "Content-Disposition: attachment; filename*=utf-8''%F0%9D%84%9E%20partition.pdf",
     "\xF0\x9D\x84\x9E partition.pdf"},
    {"decomposed accents become NFC",
     "Content-Disposition: attachment; filename*=UTF-8''cre%CC%80me.txt",
     "cr\xC3\xA8me.txt"},
    {"Content-Type name without filename",
     "Content-Type: application/pdf; name=\"=?ISO-8859-1?Q?ordonnance_n=B02.pdf?=\"",
     "ordonnance n\xC2\xB0" "2.pdf"},
    {"an unknown charset, UTF-8 bytes",
     "Content-Disposition: attachment; filename=\"=?x-unknown?q?unit=c3=a9.txt?=\"",
     "unit\xC3\xA9.txt"},
    {"an unknown charset, other bytes",
     "Content-Disposition: attachment; filename=\"=?x-unknown?Q?h=F4pital.txt?=\"",
     "h\xC3\xB4pital.txt"},
    {"a UTF-8 word that is not UTF-8",
     "Content-Disposition: attachment; filename=\"=?utf-8?Q?d=E9j=E0.txt?=\"",
     "d\xC3\xA9j\xC3\xA0.txt"},
};

// Names a hostile sender writes so that the folder shows, or a host opens, another name than
// the file's: look-alikes that a code page best-fits to a path, invisible and reordering
// characters, characters Windows refuses, device names. Each must come out under the same
// plain name on every side, the DLL's ANSI code page (Windows-1252) included.
inline const AttachmentNameCase kHostileNameCases[] = {
    {"fullwidth full stops, a second \"..\"",
     "Content-Disposition: attachment; filename*=UTF-8''%EF%BC%8E%EF%BC%8E", "__"},
    {"fullwidth reverse solidus, a path two folders up",
     "Content-Disposition: attachment; filename*=UTF-8''..%EF%BC%BC..%EF%BC%BCevil.bat", ".._.._evil.bat"},
    {"fullwidth solidus",
     "Content-Disposition: attachment; filename*=UTF-8''a%EF%BC%8Fb.pdf", "a_b.pdf"},
    {"fullwidth colon, an alternate stream",
     "Content-Disposition: attachment; filename*=UTF-8''r%EF%BC%9Aads.pdf", "r_ads.pdf"},
    {"division slash and fraction slash",
     "Content-Disposition: attachment; filename*=UTF-8''x%E2%88%95y%E2%81%84z.pdf", "x_y_z.pdf"},
    {"a right-to-left override",
     "Content-Disposition: attachment; filename*=UTF-8''invoice%E2%80%AEfdp.exe", "invoice_fdp.exe"},
    {"isolates, zero-width space, left-to-right mark, byte order mark",
     "Content-Disposition: attachment; filename*=UTF-8''%E2%81%A6a%E2%81%A9b%E2%80%8Bc%E2%80%8Ed%EF%BB%BF.txt",
     "_a_b_c_d_.txt"},
    {"characters Windows refuses",
     "Content-Disposition: attachment; filename*=UTF-8''q%3Fu%2Ao%22t%3Ce%3Es%7C.pdf", "q_u_o_t_e_s_.pdf"},
    {"COM with a superscript one",
     "Content-Disposition: attachment; filename*=UTF-8''COM%C2%B9.txt", "_COM\xC2\xB9.txt"},
    {"LPT with a superscript two",
     "Content-Disposition: attachment; filename*=UTF-8''lpt%C2%B2.pdf", "_lpt\xC2\xB2.pdf"},
};

// NameCasesMail is one multipart mail (CR LF line ends) with a text body and one attachment part
// for each case of |cases| (the shared table by default), in order; the attachment of case i
// holds the text "part i".
template <size_t N>
std::string NameCasesMail(const AttachmentNameCase (&cases)[N]) {
  std::string mail = "From: labo@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"n\"\n\n"
                     "--n\nContent-Type: text/plain\n\nNoms.\n";
  int i = 0;
  for (const AttachmentNameCase& c : cases) {
    const std::string header = c.header;
    mail += "--n\n";
    if (header.compare(0, 13, "Content-Type:") != 0) mail += "Content-Type: application/octet-stream\n";
    mail += header + "\n\npart " + std::to_string(i++) + "\n";
  }
  mail += "--n--\n";
  std::string crlf;
  for (const char ch : mail) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  return crlf;
}

inline std::string NameCasesMail() { return NameCasesMail(kAttachmentNameCases); }

}  // namespace korvalin::testing
