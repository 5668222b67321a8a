// Letters as senders write them, and the text each must give: the table that the unpacker, the
// korvalin command, the Linux plug-in and the DLL under Wine are all checked against. Header only
// and free of GoogleTest, like method_cases.h.
//
// Every letter carries TA=14/8 and HbA1c=7,2 % (which a quoted-printable guess would corrupt),
// and the accented capitals and the € ’ « » that its charset holds; the bytes of each are its
// text in that charset, written by another encoder (Python's codecs).
#pragma once

#include <string>
#include <vector>

namespace korvalin::testing {

struct Letter {
  const char* charset;  // as the part's Content-Type names it
  std::string bytes;    // the letter in that charset
  const char* utf8;     // what the command writes to corps.txt
  const char* host;     // what the plug-in writes for a Windows-1252 host: "?" for what it lacks
};

inline const Letter kLetters[] = {
    {"UTF-8",
     std::string("Cher Confr\xC3\xA8re,\r\n\xC3\x89TAT : TA=14/8, HbA1c=7,2 % ; \xC3\x80 revoir l\xE2\x80\x99\xC3\xA9t\xC3\xA9, \xC2\xAB \xC3\x87" "a va \xC2\xBB, co\xC3\xBBt 25 \xE2\x82\xAC.\r\n", 98),
     "Cher Confr\xC3\xA8re,\r\n\xC3\x89TAT : TA=14/8, HbA1c=7,2 % ; \xC3\x80 revoir l\xE2\x80\x99\xC3\xA9t\xC3\xA9, \xC2\xAB \xC3\x87" "a va \xC2\xBB, co\xC3\xBBt 25 \xE2\x82\xAC.\r\n",
     "Cher Confr\xE8re,\r\n\xC9TAT : TA=14/8, HbA1c=7,2 % ; \xC0 revoir l\x92\xE9t\xE9, \xAB \xC7" "a va \xBB, co\xFBt 25 \x80.\r\n"},
    {"ISO-8859-1",
     std::string("Cher Confr\xE8re,\r\n\xC9TAT : TA=14/8, HbA1c=7,2 % ; \xC0 revoir l'\xE9t\xE9, \xAB \xC7" "a va \xBB, co\xFBt 25 EUR.\r\n", 87),
     "Cher Confr\xC3\xA8re,\r\n\xC3\x89TAT : TA=14/8, HbA1c=7,2 % ; \xC3\x80 revoir l'\xC3\xA9t\xC3\xA9, \xC2\xAB \xC3\x87" "a va \xC2\xBB, co\xC3\xBBt 25 EUR.\r\n",
     "Cher Confr\xE8re,\r\n\xC9TAT : TA=14/8, HbA1c=7,2 % ; \xC0 revoir l'\xE9t\xE9, \xAB \xC7" "a va \xBB, co\xFBt 25 EUR.\r\n"},
    {"windows-1252",
     std::string("Cher Confr\xE8re,\r\n\xC9TAT : TA=14/8, HbA1c=7,2 % ; \xC0 revoir l\x92\xE9t\xE9, \xAB \xC7" "a va \xBB, co\xFBt 25 \x80.\r\n", 85),
     "Cher Confr\xC3\xA8re,\r\n\xC3\x89TAT : TA=14/8, HbA1c=7,2 % ; \xC3\x80 revoir l\xE2\x80\x99\xC3\xA9t\xC3\xA9, \xC2\xAB \xC3\x87" "a va \xC2\xBB, co\xC3\xBBt 25 \xE2\x82\xAC.\r\n",
     "Cher Confr\xE8re,\r\n\xC9TAT : TA=14/8, HbA1c=7,2 % ; \xC0 revoir l\x92\xE9t\xE9, \xAB \xC7" "a va \xBB, co\xFBt 25 \x80.\r\n"},
    {"ISO-8859-15",
     std::string("Cher Confr\xE8re,\r\n\xC9TAT : TA=14/8, HbA1c=7,2 % ; \xC0 revoir l'\xE9t\xE9, \xAB \xC7" "a va \xBB, co\xFBt 25 \xA4.\r\n", 85),
     "Cher Confr\xC3\xA8re,\r\n\xC3\x89TAT : TA=14/8, HbA1c=7,2 % ; \xC3\x80 revoir l'\xC3\xA9t\xC3\xA9, \xC2\xAB \xC3\x87" "a va \xC2\xBB, co\xC3\xBBt 25 \xE2\x82\xAC.\r\n",
     "Cher Confr\xE8re,\r\n\xC9TAT : TA=14/8, HbA1c=7,2 % ; \xC0 revoir l'\xE9t\xE9, \xAB \xC7" "a va \xBB, co\xFBt 25 \x80.\r\n"},
    {"KOI8-R",
     std::string("\xF5\xD7\xC1\xD6\xC1\xC5\xCD\xD9\xCA \xCB\xCF\xCC\xCC\xC5\xC7\xC1,\r\n\xE1\xEE\xE1\xEC\xE9\xFA \xB3\xF6 : TA=14/8, HbA1c=7,2 % ; \xD0\xCF\xD7\xD4\xCF\xD2\xC9\xD4\xD8 \xCC\xC5\xD4\xCF\xCD.\r\n", 73),
     "\xD0\xA3\xD0\xB2\xD0\xB0\xD0\xB6\xD0\xB0\xD0\xB5\xD0\xBC\xD1\x8B\xD0\xB9 \xD0\xBA\xD0\xBE\xD0\xBB\xD0\xBB\xD0\xB5\xD0\xB3\xD0\xB0,\r\n\xD0\x90\xD0\x9D\xD0\x90\xD0\x9B\xD0\x98\xD0\x97 \xD0\x81\xD0\x96 : TA=14/8, HbA1c=7,2 % ; \xD0\xBF\xD0\xBE\xD0\xB2\xD1\x82\xD0\xBE\xD1\x80\xD0\xB8\xD1\x82\xD1\x8C \xD0\xBB\xD0\xB5\xD1\x82\xD0\xBE\xD0\xBC.\r\n",
     "????????? ???????,\r\n?????? ?? : TA=14/8, HbA1c=7,2 % ; ????????? ?????.\r\n"},
    {"Shift_JIS",
     std::string("\x90\xE6\x90\xB6\x82\xD6\x81" "A\r\n\x90" "f\x92" "f\x8F\x91 : TA=14/8, HbA1c=7,2 % ; \x89\xC4\x82\xC9\x8D\xC4\x8C\x9F\x8D\xB8\x81" "B\r\n", 56),
     "\xE5\x85\x88\xE7\x94\x9F\xE3\x81\xB8\xE3\x80\x81\r\n\xE8\xA8\xBA\xE6\x96\xAD\xE6\x9B\xB8 : TA=14/8, HbA1c=7,2 % ; \xE5\xA4\x8F\xE3\x81\xAB\xE5\x86\x8D\xE6\xA4\x9C\xE6\x9F\xBB\xE3\x80\x82\r\n",
     "????\r\n??? : TA=14/8, HbA1c=7,2 % ; ??????\r\n"},
    {"ISO-2022-JP",
     std::string("\x1B$B@h@8$X!\"\x1B(B\r\n\x1B$B?GCG=q\x1B(B : TA=14/8, HbA1c=7,2 % ; \x1B$B2F$K:F8!::!#\x1B(B\r\n", 74),
     "\xE5\x85\x88\xE7\x94\x9F\xE3\x81\xB8\xE3\x80\x81\r\n\xE8\xA8\xBA\xE6\x96\xAD\xE6\x9B\xB8 : TA=14/8, HbA1c=7,2 % ; \xE5\xA4\x8F\xE3\x81\xAB\xE5\x86\x8D\xE6\xA4\x9C\xE6\x9F\xBB\xE3\x80\x82\r\n",
     "????\r\n??? : TA=14/8, HbA1c=7,2 % ; ??????\r\n"},
    {"UTF-16",
     std::string("\xFF\xFE" "C\x00h\x00" "e\x00r\x00 \x00" "C\x00o\x00n\x00" "f\x00r\x00\xE8\x00r\x00" "e\x00,\x00\r\x00\n\x00\xC9\x00T\x00" "A\x00T\x00 \x00:\x00 \x00T\x00" "A\x00=\x00" "1\x00" "4\x00/\x00" "8\x00,\x00 \x00H\x00" "b\x00" "A\x00" "1\x00" "c\x00=\x00" "7\x00,\x00" "2\x00 \x00%\x00 \x00;\x00 \x00\xC0\x00 \x00r\x00" "e\x00v\x00o\x00i\x00r\x00 \x00l\x00\x19 \xE9\x00t\x00\xE9\x00,\x00 \x00\xAB\x00 \x00\xC7\x00" "a\x00 \x00v\x00" "a\x00 \x00\xBB\x00,\x00 \x00" "c\x00o\x00\xFB\x00t\x00 \x00" "2\x00" "5\x00 \x00\xAC .\x00\r\x00\n\x00", 172),
     "Cher Confr\xC3\xA8re,\r\n\xC3\x89TAT : TA=14/8, HbA1c=7,2 % ; \xC3\x80 revoir l\xE2\x80\x99\xC3\xA9t\xC3\xA9, \xC2\xAB \xC3\x87" "a va \xC2\xBB, co\xC3\xBBt 25 \xE2\x82\xAC.\r\n",
     "Cher Confr\xE8re,\r\n\xC9TAT : TA=14/8, HbA1c=7,2 % ; \xC0 revoir l\x92\xE9t\xE9, \xAB \xC7" "a va \xBB, co\xFBt 25 \x80.\r\n"},
    {"UTF-16BE",
     std::string("\x00" "C\x00h\x00" "e\x00r\x00 \x00" "C\x00o\x00n\x00" "f\x00r\x00\xE8\x00r\x00" "e\x00,\x00\r\x00\n\x00\xC9\x00T\x00" "A\x00T\x00 \x00:\x00 \x00T\x00" "A\x00=\x00" "1\x00" "4\x00/\x00" "8\x00,\x00 \x00H\x00" "b\x00" "A\x00" "1\x00" "c\x00=\x00" "7\x00,\x00" "2\x00 \x00%\x00 \x00;\x00 \x00\xC0\x00 \x00r\x00" "e\x00v\x00o\x00i\x00r\x00 \x00l \x19\x00\xE9\x00t\x00\xE9\x00,\x00 \x00\xAB\x00 \x00\xC7\x00" "a\x00 \x00v\x00" "a\x00 \x00\xBB\x00,\x00 \x00" "c\x00o\x00\xFB\x00t\x00 \x00" "2\x00" "5\x00  \xAC\x00.\x00\r\x00\n", 170),
     "Cher Confr\xC3\xA8re,\r\n\xC3\x89TAT : TA=14/8, HbA1c=7,2 % ; \xC3\x80 revoir l\xE2\x80\x99\xC3\xA9t\xC3\xA9, \xC2\xAB \xC3\x87" "a va \xC2\xBB, co\xC3\xBBt 25 \xE2\x82\xAC.\r\n",
     "Cher Confr\xE8re,\r\n\xC9TAT : TA=14/8, HbA1c=7,2 % ; \xC0 revoir l\x92\xE9t\xE9, \xAB \xC7" "a va \xBB, co\xFBt 25 \x80.\r\n"},
    {"UTF-7",
     std::string("Cher Confr+AOg-re,\r\n+AMk-TAT : TA=14/8, HbA1c=7,2 % ; +AMA revoir l+IBkA6Q-t+AOk, +AKs +AMc-a va +ALs, co+APs-t 25 +IKw.\r\n", 122),
     "Cher Confr\xC3\xA8re,\r\n\xC3\x89TAT : TA=14/8, HbA1c=7,2 % ; \xC3\x80 revoir l\xE2\x80\x99\xC3\xA9t\xC3\xA9, \xC2\xAB \xC3\x87" "a va \xC2\xBB, co\xC3\xBBt 25 \xE2\x82\xAC.\r\n",
     "Cher Confr\xE8re,\r\n\xC9TAT : TA=14/8, HbA1c=7,2 % ; \xC0 revoir l\x92\xE9t\xE9, \xAB \xC7" "a va \xBB, co\xFBt 25 \x80.\r\n"},
};

enum class LetterTransfer { k8bit, k7bit, kQuotedPrintable, kBase64 };
enum class LetterSubject { kPlain, kUtf8Words, kLatin1Words };
enum class LetterShape { kSinglePart, kMixed, kAlternative };

// One mail of the table: a letter sent in one transfer encoding, under one Subject, alone or
// inside a multipart; CR LF line ends.
struct LetterMail {
  std::string what;
  const Letter* letter;
  LetterShape shape;
  std::string mail;
};

inline const char kLetterHtml[] = "<p>Lettre</p>";  // the HTML of the alternative mails

namespace letter_detail {

inline std::string Base64Lines(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned b0 = static_cast<unsigned char>(bytes[i]);
    const unsigned b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const unsigned b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    out += kDigits[b0 >> 2];
    out += kDigits[((b0 & 3) << 4) | (b1 >> 4)];
    out += i + 1 < bytes.size() ? kDigits[((b1 & 15) << 2) | (b2 >> 6)] : '=';
    out += i + 2 < bytes.size() ? kDigits[b2 & 63] : '=';
    if ((column += 4) == 76) {
      out += "\r\n";
      column = 0;
    }
  }
  if (column != 0) out += "\r\n";
  return out;
}

// Quoted-printable: CR LF stays a line break, "=" and every byte outside printable ASCII become
// =XX, lines are broken softly before 76 columns.
inline std::string QuotedPrintableLines(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      out += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::string piece = (b >= 33 && b <= 126 && b != '=') || b == ' ' ? std::string(1, static_cast<char>(b))
                                                                      : std::string{'=', kHex[b >> 4], kHex[b & 15]};
    if (column + piece.size() > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  }
  if (column != 0) out += "=\r\n";
  return out;
}

}  // namespace letter_detail

// LetterMails gives every mail of the table: each letter in each transfer encoding (UTF-16 only
// in base64 and quoted-printable, the ones a mailer uses for it: its bytes hold NULs), under
// each Subject, alone, in a multipart/mixed before an attachment, and in a
// multipart/alternative before its HTML.
inline std::vector<LetterMail> LetterMails() {
  std::vector<LetterMail> mails;
  const char* transfers[] = {"8bit", "7bit", "quoted-printable", "base64"};
  const char* subjects[] = {"Subject: Compte rendu\r\n", "Subject: =?UTF-8?Q?R=C3=A9sultats_=E2=80=93_bilan?=\r\n",
                            "Subject: =?ISO-8859-1?Q?R=E9sultats?=\r\n"};
  const char* shapes[] = {"single part", "multipart/mixed", "multipart/alternative"};
  for (const Letter& letter : kLetters) {
    const bool nul = letter.bytes.find('\0') != std::string::npos;
    for (int t = 0; t < 4; ++t) {
      if (nul && t < 2) continue;
      const std::string body = t == 3   ? letter_detail::Base64Lines(letter.bytes)
                               : t == 2 ? letter_detail::QuotedPrintableLines(letter.bytes)
                                        : letter.bytes;
      const std::string part = std::string("Content-Type: text/plain; charset=\"") + letter.charset +
                               "\"\r\nContent-Transfer-Encoding: " + transfers[t] + "\r\n\r\n" + body;
      for (int s = 0; s < 3; ++s) {
        const std::string head =
            std::string("From: Laboratoire <labo@example.org>\r\nTo: cabinet@example.org\r\n") + subjects[s] +
            "MIME-Version: 1.0\r\n";
        for (int k = 0; k < 3; ++k) {
          std::string mail = head;
          if (k == 0) {
            mail += part;
          } else if (k == 1) {
            mail += "Content-Type: multipart/mixed; boundary=\"=_lettre\"\r\n\r\n--=_lettre\r\n" + part +
                    "\r\n--=_lettre\r\nContent-Type: application/pdf; name=\"bilan.pdf\"\r\n"
                    "Content-Disposition: attachment; filename=\"bilan.pdf\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--=_lettre--\r\n";
          } else {
            mail += "Content-Type: multipart/alternative; boundary=\"=_alt\"\r\n\r\n--=_alt\r\n" + part +
                    "\r\n--=_alt\r\nContent-Type: text/html; charset=\"utf-8\"\r\n\r\n" + kLetterHtml +
                    "\r\n--=_alt--\r\n";
          }
          mails.push_back({std::string(letter.charset) + ", " + transfers[t] + ", " + subjects[s] + ", " + shapes[k],
                           &letter, static_cast<LetterShape>(k), mail});
        }
      }
    }
  }
  return mails;
}

// LetterText is a body file's text without the line ends that close it: a part's file keeps the
// line break before the next delimiter, which belongs to no letter.
inline std::string LetterText(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace korvalin::testing
