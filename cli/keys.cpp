// korvalin keys: every key file of a key folder at a glance, and what the key-using subcommands
// say about a key that is short of bytes or used up.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/io/output.h"
#include "cli/text.h"
#include "engine/envelope.h"
#include "engine/key_file.h"
#include "engine/key_format.h"
#include "engine/pad_cipher.h"
#include "platform/file_access.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace korvalin::cli {

namespace {

// A key is nearly used up when less than this share of its material is left (in percent).
constexpr int64_t kNearlyUsedUpPercent = 10;

// One row of the table, filled by ListKeys and judged by Notes. The defaults describe an entry
// that could not be read, so a folder or pipe needs only its name, kind and access set.
struct Listed {
  std::string file;       // the file name inside Clefs
  bool header = false;    // its 224-byte header could be read
  // Means something only while header is true; otherwise a row shows dashes in place of its
  // values.
  KeyHeader h{};
  int64_t size = -1;      // the file's size; -1 when unknown
  platform::FolderFile::Kind kind = platform::FolderFile::Kind::kRegular;
  platform::OthersAccess access;  // who besides its owner may read or write it
};

// Gives the name in a form that keeps a table row on one line: control bytes become '?', so a
// stored line feed cannot split the row. The stored length is clamped to the field before it is
// used.
std::string NameOf(const KeyHeader& h) {
  const int32_t n = ClampedLength(h.keyNameLength, static_cast<int32_t>(kKeyTextFieldSize));
  std::string name(reinterpret_cast<const char*>(h.keyName), static_cast<size_t>(n));
  for (char& c : name) {
    // The cast matters where char is signed: byte 0xE9 would be negative there, pass as less than
    // 0x20 and lose an accented letter.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return name;
}

// Notes lists what IT staff should act on for one key file.
std::string Notes(const Listed& k) {
  std::vector<std::string> notes;
  // The first state that fits wins, and the order carries meaning: kind comes before header, and
  // header before any use of k.h, since the later fields are unset when an earlier test fails.
  if (k.kind == platform::FolderFile::Kind::kFolder) {
    notes.push_back("UNUSABLE: a folder, not a key file");
  } else if (k.kind == platform::FolderFile::Kind::kOther) {
    notes.push_back("UNUSABLE: not a regular file (a pipe, a device or a broken link)");
  } else if (!k.header) {
    notes.push_back("not a key file (shorter than its 224-byte header)");
  } else {
    const int64_t left = KeyBytesLeft(k.h);
    // Key bytes really present. A file of 1224 bytes holds 1000 after its header; if that header
    // promises 2000, the key is reported as damaged. The size test below keeps an unknown size of
    // -1 from counting as damage.
    const int64_t held = k.size - static_cast<int64_t>(kKeyHeaderSize);
    if (left < 0) {
      notes.push_back("unusable: key length or position out of range");
    } else if (k.size >= 0 && held < k.h.keyLength) {
      notes.push_back("DAMAGED: holds " + std::to_string(held) + " of its " +
                      std::to_string(k.h.keyLength) + " key bytes, encrypts nothing");
    } else if (left == 0) {
      // Multiplied out in 64 bits to avoid rounding and overflow. With a length of 1000, 99 bytes
      // left gives 9900 < 10000 and the note says 9 %, while 100 left gives no note. As left is
      // positive here, passing the test also proves the length is above zero, so the division is
      // sound.
      notes.push_back("USED UP: encrypts nothing more, renew it");
    } else if (left * 100 < static_cast<int64_t>(k.h.keyLength) * kNearlyUsedUpPercent) {
      notes.push_back("nearly used up (" + std::to_string(left * 100 / k.h.keyLength) +
                      " % left), renew it soon");
    }
  }
  // Access is noted whatever the state above, so even an unusable entry can carry these notes.
  if (k.access.read) notes.push_back("others can read it");
  if (k.access.write) notes.push_back("others can write it");
  std::string out;
  for (const std::string& n : notes) out += (out.empty() ? "" : "; ") + n;
  return out;
}

// KeyBaseName is the key name a file name "NAME.EXT" stands for; empty when it is no such name.
std::string KeyBaseName(const std::string& file) {
  // The last dot counts: "A.B.126" gives "A.B". Names such as ".126", "ANNA." and "ANNA.txt" give
  // an empty string, as the extension must be digits only and neither side may be empty.
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == file.size()) return "";
  for (size_t i = dot + 1; i < file.size(); ++i) {
    if (file[i] < '0' || file[i] > '9') return "";
  }
  return file.substr(0, dot);
}

// Works in three passes: read every entry into keys, print the sorted table while collecting
// names, then report which of those names lack a key for the current year. An unreadable key file
// becomes a row with a note and does not stop the listing.
int ListKeys(const std::string& folderArgument) {
  std::string folder = folderArgument;
  if (folder.empty()) folder = ".";
  const std::string clefs = JoinPath(folder, kKeySubfolder);
  if (!platform::IsFolderPath(clefs)) {
    return Fail("keys", "no key folder: " + clefs + " is not a folder", kStatusMissingFile);
  }
  std::vector<platform::FolderFile> found;
  // Every name: one that is no regular file is listed as unusable, never opened.
  const bool listed = platform::ListEntries(clefs, &found);
  std::vector<Listed> keys;
  for (const platform::FolderFile& entry : found) {
    Listed k;
    k.file = entry.name;
    k.access = platform::AccessOfOthers(JoinPath(clefs, entry.name));
    k.kind = entry.kind;
    // Added with its defaults and passed over, since merely opening a pipe can wait for its other
    // end.
    if (k.kind != platform::FolderFile::Kind::kRegular) {
      keys.push_back(k);
      continue;
    }
    MessageEnvelope envelope;
    (void)envelope.Init(0);
    KeyFile file;
    (void)file.Init(&envelope);
    file.RequireRegularFile();
    PadCipher cipher;
    (void)cipher.Init(&envelope);
    k.header = file.SetPath({JoinPath(clefs, entry.name)}) == kStatusOk &&
               cipher.ReadKeyHeader(&k.h, &file) == kStatusOk;
    // The size needs an open of its own. If that fails the row still shows its header, and size
    // stays at -1.
    if (k.header && file.Open(kOpenReadOnly) == kStatusOk) {
      if (file.GetSize(&k.size) != kStatusOk) k.size = -1;
      (void)file.Close();
    }
    keys.push_back(k);
  }
  // Checked before the first line of the table, so a partial listing is never shown as if it were
  // the whole folder.
  if (!listed) return Fail("keys", "cannot list " + clefs, kStatusFailure);
  std::sort(keys.begin(), keys.end(), [](const Listed& a, const Listed& b) { return a.file < b.file; });

  Print(stdout, "%-24s %-16s %5s %10s %10s %8s %5s  %s\n", "file", "name", "year", "length", "left",
              "uses", "mode", "notes");
  std::set<std::string> files;
  std::set<std::string> users;
  for (const Listed& k : keys) {
    files.insert(k.file);
    const std::string base = KeyBaseName(k.file);
    // The set keeps one entry for ANNA.125 and ANNA.126 together. The master key is left out
    // because the list of wanted names below starts with it.
    if (!base.empty() && base != kMasterKeyName) users.insert(base);
    const char* mode = k.access.known ? k.access.shown.c_str() : "?";
    if (!k.header) {
      Print(stdout, "%-24s %-16s %5s %10s %10s %8s %5s  %s\n", k.file.c_str(), "-", "-", "-", "-",
                  "-", mode, Notes(k).c_str());
      continue;
    }
    // A negative count is shown as a dash; the note on the same row gives the reason.
    const int64_t left = KeyBytesLeft(k.h);
    Print(stdout, "%-24s %-16s %5d %10d %10s %8d %5s  %s\n", k.file.c_str(), NameOf(k.h).c_str(),
                k.h.year, k.h.keyLength, left < 0 ? "-" : std::to_string(left).c_str(),
                k.h.useCount, mode, Notes(k).c_str());
  }

  MessageEnvelope envelope;
  (void)envelope.Init(0);
  char year[20];
  envelope.YearText(year, sizeof year);
  // The text serves as the file extension and the number as years since 1900: "126" looks for
  // NAME.126 and is printed as 2026.
  const long extension = std::strtol(year, nullptr, 10);
  // The master key is wanted even when the folder holds no key at all; users follow in the set's
  // sorted order.
  std::vector<std::string> wanted = {kMasterKeyName};
  wanted.insert(wanted.end(), users.begin(), users.end());
  for (const std::string& name : wanted) {
    const std::string file = name + "." + year;
    // Only the name is looked up, so a damaged or used up key of this year does not count as
    // missing; its own row tells of that.
    if (files.count(file) == 0) {
      Print(stdout, "missing: no key of %ld for %s (%s)\n", 1900 + extension, name.c_str(),
                  JoinPath(clefs, file).c_str());
    }
  }
  return kExitOk;
}

// Short describes the claim that refused an encryption: its key file, the bytes it had left and
// the bytes the run needed from it. When both passes take from one file, the run needs both.
bool Short(const KeyUseReport& report, std::string* path, int64_t* left, int64_t* needed) {
  const bool oneFile = report.oneFile;
  // The master claim is looked at first and is the one described when both are short. With one
  // file, 1000 bytes left and claims of 600 and 500, the message sets 1100 needed against 1000
  // left.
  if (report.master.short_of_bytes()) {
    *path = report.master.path;
    *left = report.master.left;
    *needed = report.master.needed + (oneFile ? report.user.needed : 0);
    return true;
  }
  // In the one-file case the bytes left are taken from the master's entry, so that they match the
  // sum of both claims.
  if (report.user.short_of_bytes()) {
    *path = report.user.path;
    *left = oneFile ? report.master.left : report.user.left;
    *needed = report.user.needed + (oneFile ? report.master.needed : 0);
    return true;
  }
  return false;
}

}  // namespace

// Returns true when it has printed an explanation and false when the status has some other cause,
// which leaves the message to the caller. Damage is told only with kStatusFailure and a shortage
// only with kStatusKeyRange, so at most one message appears.
bool ExplainKeyShortage(const char* subcommand, const char* run, const KeyUseReport& report,
                        Status status) {
  for (const KeyUse* use : {&report.master, &report.user}) {
    if (status != kStatusFailure || !use->damaged) continue;
    Print(stderr,
                 "korvalin %s: the key file %s is damaged: it holds %lld key bytes where its "
                 "header says %lld; nothing was encrypted (status %d)\n",
                 subcommand, use->path, static_cast<long long>(use->held),
                 static_cast<long long>(use->promised), static_cast<int>(status));
    return true;
  }
  std::string path;
  int64_t left = 0;
  int64_t needed = 0;
  // Short fills the three values only when it returns true, so they must not be read before this
  // test has passed.
  if (status != kStatusKeyRange || !Short(report, &path, &left, &needed)) return false;
  if (left < 0) {
    Print(stderr,
                 "korvalin %s: the key file %s cannot supply key bytes: its key length or "
                 "position is out of range (status %d)\n",
                 subcommand, path.c_str(), static_cast<int>(status));
  } else {
    Print(stderr,
                 "korvalin %s: the key file %s has %lld bytes left and %s needs %lld; nothing was "
                 "encrypted, since no key byte is ever used twice (status %d)\n",
                 subcommand, path.c_str(), static_cast<long long>(left), run,
                 static_cast<long long>(needed), static_cast<int>(status));
  }
  return true;
}

// Meant for after a run that took key bytes: it prints one warning for each file now at zero, and
// nothing otherwise.
void WarnUsedUp(const char* subcommand, const KeyUseReport& report) {
  const bool oneFile = report.oneFile;
  for (const KeyUse* use : {&report.master, &report.user}) {
    // When both passes use one file the master's entry is skipped and the user's speaks for both,
    // so the same file is not named twice.
    if (!use->used_up() || (oneFile && use == &report.master)) continue;
    Print(stderr,
                 "korvalin %s: warning: the key file %s is now used up (0 bytes left) and "
                 "encrypts nothing more; ask for new keys, and keep this one to read older mail\n",
                 subcommand, use->path);
  }
}

// Parsing only stores the action; the folder is first touched when the caller runs it, through the
// string that the option and the closure share.
void AddKeys(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand(
      "keys", "list the key files of a key folder: bytes left, use count, mode, what to renew");
  auto folder = std::make_shared<std::string>();
  sub->add_option("keyfolder", *folder, "the key folder, holding Clefs/")->required();
  sub->footer(
      "Notes flag a key used up, or nearly so (less than 10 % of its material left); a key file\n"
      "that others than its owner can read or write, where on Windows others are Everyone,\n"
      "Users and Authenticated Users in its access list and the mode column shows own, o+r,\n"
      "o+w or o+rw; and, for the master key and every user with a key file, a missing key of\n"
      "the current year.");
  sub->callback([action, folder] { *action = [folder]() -> int { return ListKeys(*folder); }; });
}

}  // namespace korvalin::cli
