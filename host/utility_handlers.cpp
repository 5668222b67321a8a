// Handlers of the digest, self-test, header word, MIME and lab report methods: each reads its
// arguments, calls one engine operation and builds its result strings.
#include <cstring>
#include <new>
#include <vector>

#include "host/handlers.h"
#include "host/host_operations.h"
#include "lab/hprim.h"
#include "mail/digests.h"
#include "mail/header_words.h"
#include "mail/mime_unpacker.h"

namespace korvalin::host {

namespace {

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// HeapArea is a caller area of a size known only at run time; null when it cannot be made.
class HeapArea {
 public:
  explicit HeapArea(size_t size) : data_(new (std::nothrow) char[size]) {}
  ~HeapArea() { delete[] data_; }
  HeapArea(const HeapArea&) = delete;
  HeapArea& operator=(const HeapArea&) = delete;
  char* data() const { return data_; }

 private:
  char* data_;
};

}  // namespace

int32_t RBSha1(HostString donnees, HostString* resultat) {
  const char* text = ReadHostString(donnees);
  char digits[kSha1HexLength];
  Sha1Text(Bytes(text), std::strlen(text), digits);
  AssignHostString(resultat, digits, sizeof digits);
  return kStatusOk;
}

void RBHexadecimal(HostString donnees, HostString* resultat) {
  const char* text = ReadHostString(donnees);
  const size_t n = std::strlen(text);
  if (n > static_cast<size_t>(INT32_MAX) / 2) {  // the result could not be a host string
    AssignEmptyHostString(resultat);
    return;
  }
  HeapArea digits(2 * n + 1);
  if (digits.data() == nullptr) {
    AssignEmptyHostString(resultat);
    return;
  }
  HexadecimalText(Bytes(text), n, digits.data());
  AssignHostString(resultat, digits.data(), 2 * n);
}

int32_t RBTest(HostString donnees, HostString* resultat) {
  const char* text = ReadHostString(donnees);
  uint8_t decoded[kBase64TestArea];
  size_t length = 0;
  const Status status = Base64RoundTrip(Bytes(text), std::strlen(text), decoded, &length);
  AssignHostString(resultat, reinterpret_cast<const char*>(decoded), status == kStatusOk ? length : 0);
  return status;
}

void RBDeISOChaine(HostString source, HostString* resultat) {
  const char* text = ReadHostString(source);
  const size_t n = std::strlen(text);
  // The decoded text is never longer than the source; the area keeps the usual 100 spare bytes.
  HeapArea area(n + 100);
  if (area.data() == nullptr) {
    AssignEmptyHostString(resultat);
    return;
  }
  area.data()[0] = '\0';
  size_t length = 0;
  (void)DecodeHeaderWords(std::string_view(text, n), area.data(), n + 100, &length);
  AssignHostText(resultat, area.data());
}

int32_t RBDHPRIM(HostString donnees, int32_t len, HostString* resultat, HostString key,
                 HostString* labo, HostString* destinataire) {
  // The packet carries NUL bytes as data, so it is read by |len|, never past what the host
  // handed over: a host that can tell a string's byte count bounds it.
  const char* packet = ReadHostString(donnees);
  size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  size_t available = 0;
  if (donnees == nullptr) {
    n = 0;
  } else if (HostStringByteCount(donnees, &available) && n > available) {
    n = available;
  }
  const char* keyText = ReadHostString(key);
  HprimReport report;
  const Status status = DecodeHprim(Bytes(packet), n, Bytes(keyText), std::strlen(keyText), &report);
  if (status != kStatusOk) return status;  // the three results keep their values
  AssignHostString(resultat, reinterpret_cast<const char*>(report.text.data()), report.text.size());
  AssignHostText(labo, report.laboratory);
  AssignHostText(destinataire, report.recipient);
  return kStatusOk;
}

int32_t RBDEMIMER(HostString medonnees, HostString mailfolder, HostString htmlfolder,
                  HostString pjfolder, int32_t foldersarefiles) {
  const char* mail = ReadHostString(medonnees);
  const HostPath text(mailfolder), html(htmlfolder), attachments(pjfolder);
  // The host lists and opens the files it is given through its ANSI code page.
  MimeUnpacker unpacker(nullptr, TextOutput::kHost, NameForm::kHostCodePage);
  return unpacker.UnpackMail(mail, text.get(), html.get(), attachments.get(), foldersarefiles);
}

}  // namespace korvalin::host
