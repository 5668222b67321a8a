#include "cli/demime_batch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "base/ascii.h"
#include "cli/commands.h"
#include "cli/io/output.h"
#include "mail/mime_unpacker.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/secure_memory.h"

namespace korvalin::cli {
namespace {

// The files of this many mails are made durable together: one sync for the lot, while the
// folders the run holds open stay few.
constexpr size_t kGroupMails = 128;
// A run longer than this shows its progress on a terminal, redrawn at most this often.
constexpr auto kProgressAfter = std::chrono::seconds(1);
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);

// A mail of the run: a file, or the mail at |index| of the mbox.
struct Job {
  std::string shown;   // the mail as messages name it
  std::string path;    // its file; empty for a mail of the mbox
  size_t index = 0;    // in the mbox
  std::string folder;  // the name of its folder under the destination
};

// A line that starts "From " at |at|, where |at| begins the text or follows an empty line.
bool FromLineAt(const unsigned char* text, size_t n, size_t at) {
  if (n - at < 5 || std::memcmp(text + at, "From ", 5) != 0) return false;
  if (at == 0) return true;
  if (at >= 2 && text[at - 1] == '\n' && text[at - 2] == '\n') return true;
  return at >= 3 && text[at - 1] == '\n' && text[at - 2] == '\r' && text[at - 3] == '\n';
}

// The end of the line that starts at |at|: after its line feed, or |n|.
size_t LineEnd(const unsigned char* text, size_t n, size_t at) {
  const void* lf = std::memchr(text + at, '\n', n - at);
  return lf == nullptr ? n : static_cast<size_t>(static_cast<const unsigned char*>(lf) - text) + 1;
}

// MailFiles adds the mails of the folder |folder|: the files of its cur/ and new/ for a maildir,
// else its own files, each by name; names starting with '.' are not mails.
bool MailFiles(const std::string& folder, std::vector<std::string>* paths) {
  std::vector<std::string> parts;
  for (const char* sub : {"cur", "new"}) {
    if (platform::IsFolderPath(JoinPath(folder, sub))) parts.push_back(JoinPath(folder, sub));
  }
  if (parts.empty()) parts.push_back(folder);
  for (const std::string& part : parts) {
    std::vector<platform::FolderFile> files;
    if (!platform::ListFiles(part, &files)) return false;
    std::vector<std::string> names;
    for (const platform::FolderFile& f : files) {
      if (!f.name.empty() && f.name[0] != '.') names.push_back(f.name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) paths->push_back(JoinPath(part, name));
  }
  return true;
}

std::string FinalName(const std::string& path) {
  std::string folder;
  std::string name;
  return platform::SplitPath(path, &folder, &name) ? name : std::string("mail");
}

// Progress shows "N of M mails" on a terminal once a run has lasted a while.
class Progress {
 public:
  explicit Progress(size_t total) : total_(total), shown_(platform::IsTerminal(stderr)) {}
  void Update(size_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < kProgressAfter || now - last_ < kProgressPeriod) return;
    last_ = now;
    drawn_ = true;
    platform::WriteMessage(stderr, "\rkorvalin demime: " + std::to_string(done) + " of " + std::to_string(total_) +
                                       " mails");
  }
  // Clear takes the line away before other text is written.
  void Clear() {
    if (!drawn_) return;
    drawn_ = false;
    platform::WriteMessage(stderr, "\r" + std::string(60, ' ') + "\r");
  }

 private:
  size_t total_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

class Run {
 public:
  explicit Run(const DemimeBatch& batch, size_t total) : batch_(batch), progress_(total) {}

  // Mail unpacks one mail into its folder; a failure is named on standard error.
  void Mail(const Job& job, std::string_view mail) {
    const std::string destination = JoinPath(batch_.folder, job.folder);
    const platform::PathKind kind = platform::KindOf(destination);
    bool alone = false;
    if (kind != platform::PathKind::kNone) {
      if (kind != platform::PathKind::kFolder) {
        FailMail(job, "cannot unpack " + job.shown + ": " + destination + " is a file, not a folder",
                 kStatusCannotCreate);
        return;
      }
      if (!batch_.force) {
        FailMail(job, "cannot unpack " + job.shown + ": " + destination + " exists (give --force to write into it)",
                 kStatusCannotCreate);
        return;
      }
      // A folder that holds files already may refuse some name: such a mail is finished on its
      // own, so that its refusal takes back its files alone.
      alone = true;
      FinishGroup();
    } else {
      std::string error;
      if (!PrepareFolder(destination, &error)) {
        FailMail(job, "cannot unpack " + job.shown + ": " + error, kStatusCannotCreate);
        return;
      }
    }
    if (!group_) {
      group_ = std::make_unique<OutputFiles>(batch_.force);
      groupMails_.clear();
    }
    std::string prefix;
    std::string error;
    if (!group_->FolderFor(destination, &prefix, &error)) {
      FailMail(job, "cannot unpack " + job.shown + ": " + error, kStatusCannotCreate);
      return;
    }
    groupMails_.push_back(job.shown);
    // The group, not each mail, finishes the files.
    OutputWriter writer(group_.get(), /*finishes=*/false);
    MimeUnpacker unpacker(&writer, batch_.raw ? TextOutput::kHost : TextOutput::kUtf8);
    const Status status = unpacker.UnpackMail(mail, prefix, prefix, prefix, 0);
    // What was unpacked before a failure is kept, as for a single mail.
    if (status != kStatusOk) {
      progress_.Clear();
      (void)Fail("demime", "cannot unpack all of the mail in " + job.shown, status);
      ++failed_;
    }
    ++mails_;
    if (alone || groupMails_.size() >= kGroupMails) FinishGroup();
  }

  // FailMail names a mail that gave no files: |sentence| says which and why.
  void FailMail(const Job& /*job*/, const std::string& sentence, Status status) {
    progress_.Clear();
    (void)Refuse("demime", sentence, status);
    ++failed_;
    ++mails_;
  }

  // FinishGroup makes the group's files durable and prints them.
  void FinishGroup() {
    if (!group_) return;
    const platform::WriteResult result = group_->Finish();
    std::vector<std::string> written;
    std::string error;
    const bool placed = group_->Report(&written, &error);
    progress_.Clear();
    for (const std::string& path : written) std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    files_ += written.size();
    if (!placed || result != platform::WriteResult::kWritten) {
      const std::string which = groupMails_.size() == 1
                                    ? "the mail " + groupMails_.front()
                                    : "the mails from " + groupMails_.front() + " to " + groupMails_.back();
      (void)Refuse("demime",
                   "cannot make every file of " + which + " durable" + (placed ? "" : ": " + error),
                   kStatusCannotCreate);
      failed_ += groupMails_.size();
    }
    group_.reset();
    groupMails_.clear();
  }

  void Tick() { progress_.Update(mails_); }

  int Summary() {
    FinishGroup();
    progress_.Clear();
    std::string line = "korvalin demime: " + std::to_string(mails_) + (mails_ == 1 ? " mail, " : " mails, ") +
                       std::to_string(files_) + (files_ == 1 ? " file" : " files") + " in " + batch_.folder;
    if (failed_ > 0) line += "; " + std::to_string(failed_) + " failed";
    platform::WriteMessage(stderr, line + "\n");
    return failed_ == 0 ? kExitOk : kExitFailure;
  }

  void Failed() { ++failed_; }

 private:
  const DemimeBatch& batch_;
  Progress progress_;
  std::unique_ptr<OutputFiles> group_;
  std::vector<std::string> groupMails_;
  size_t mails_ = 0;
  size_t files_ = 0;
  size_t failed_ = 0;
};

// FolderNames gives each job a folder name not taken by an earlier one, however its letters'
// case is spelt (as the folders of Windows compare them).
void FolderNames(std::vector<Job>* jobs) {
  std::unordered_set<std::string> taken;
  for (Job& job : *jobs) {
    std::string name = job.folder;
    const auto folded = [](std::string text) {
      for (char& c : text) c = LowerAscii(c);
      return text;
    };
    for (int k = 2; !taken.insert(folded(name)).second; ++k) {
      name = job.folder + " (" + std::to_string(k) + ")";
    }
    job.folder = name;
  }
}

}  // namespace

bool IsFolderOfMails(const std::string& path) {
  if (!platform::IsFolderPath(path)) return false;
  if (platform::IsFolderPath(JoinPath(path, "cur")) || platform::IsFolderPath(JoinPath(path, "new"))) return true;
  std::vector<std::string> paths;
  return MailFiles(path, &paths) && !paths.empty();
}

bool SplitMbox(const unsigned char* text, size_t n, std::vector<MboxMail>* mails) {
  if (!FromLineAt(text, n, 0)) return false;
  size_t at = 0;
  while (at < n) {
    // |at| is at a From_ line: the mail starts after it.
    const size_t begin = LineEnd(text, n, at);
    size_t line = begin;
    size_t next = n;
    while (line < n) {
      if (FromLineAt(text, n, line)) {
        next = line;
        break;
      }
      line = LineEnd(text, n, line);
    }
    size_t end = next;
    if (next < n) {
      // The empty line before the next From_ line separates the mails.
      end -= (end >= 2 && text[end - 2] == '\r') ? 2 : 1;
    }
    mails->push_back({begin, end < begin ? begin : end});
    at = next;
  }
  return true;
}

void UnquoteMboxMail(const unsigned char* text, size_t n, std::string* out) {
  out->clear();
  out->reserve(n);
  for (size_t at = 0; at < n;) {
    const size_t end = LineEnd(text, n, at);
    size_t q = at;
    while (q < end && text[q] == '>') ++q;
    const bool quoted = q > at && end - q >= 5 && std::memcmp(text + q, "From ", 5) == 0;
    const size_t from = quoted ? at + 1 : at;
    out->append(reinterpret_cast<const char*>(text + from), end - from);
    at = end;
  }
}

int RunDemimeBatch(const DemimeBatch& batch) {
  std::string error;
  if (!PrepareFolder(batch.folder, &error)) return Refuse("demime", error, kStatusCannotCreate);

  std::vector<Job> jobs;
  size_t unreadable = 0;
  for (const std::string& given : batch.mails) {
    if (given == "-") {
      return Refuse("demime", "standard input cannot be one of several mails: give files", kStatusFailure);
    }
    if (platform::IsFolderPath(given)) {
      std::vector<std::string> paths;
      if (!MailFiles(given, &paths)) {
        (void)Refuse("demime", "cannot read the folder " + given, kStatusMissingFile);
        ++unreadable;
      }
      for (std::string& path : paths) jobs.push_back({path, path, 0, FinalName(path)});
    } else {
      jobs.push_back({given, given, 0, FinalName(given)});
    }
  }
  MappedInput mbox;
  std::vector<MboxMail> mboxMails;
  if (!batch.mbox.empty()) {
    if (!OpenInput(batch.mbox, &mbox, &error)) return Refuse("demime", error, kStatusMissingFile);
    if (mbox.size() != 0 && !SplitMbox(mbox.data(), mbox.size(), &mboxMails)) {
      return Refuse("demime", batch.mbox + " is not an mbox file: it does not start with a \"From \" line",
                    kStatusMimeFailed);
    }
    const size_t width = std::to_string(mboxMails.size()).size();
    for (size_t i = 0; i < mboxMails.size(); ++i) {
      std::string number = std::to_string(i + 1);
      number.insert(0, width - number.size(), '0');
      jobs.push_back({batch.mbox + ", mail " + std::to_string(i + 1), "", i, number});
    }
  }
  FolderNames(&jobs);

  Run run(batch, jobs.size());
  for (size_t i = 0; i < unreadable; ++i) run.Failed();
  std::string unquoted;
  const platform::WipedOnExit<std::string> wipe(&unquoted);
  for (const Job& job : jobs) {
    if (job.path.empty()) {
      const MboxMail& m = mboxMails[job.index];
      // The mail's text is copied to be unquoted: the copy is wiped before it is used again.
      platform::WipeContainer(&unquoted);
      UnquoteMboxMail(mbox.data() + m.begin, m.end - m.begin, &unquoted);
      run.Mail(job, unquoted);
    } else {
      MappedInput in;
      if (!InputFileExists(job.path, &error)) {
        run.FailMail(job, error, kStatusMissingFile);
      } else if (!in.Open(job.path)) {
        run.FailMail(job, "cannot read " + job.shown, kStatusMissingFile);
      } else {
        // The unpacker reads the mail up to its first NUL byte, straight from the input's bytes.
        run.Mail(job, std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
      }
    }
    run.Tick();
  }
  return run.Summary();
}

}  // namespace korvalin::cli
