// korvalin demime over many mails in one run: mail files, folders of mails (a maildir's cur/
// and new/) and an mbox file, each mail into its own folder under one destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/io/output.h"
#include "mail/mime_unpacker.h"

namespace korvalin::cli {

// OutputWriter hands the unpacker's files to |outputs|. |finishes|: the unpacker's Finish
// finishes them (a mail alone); otherwise whoever holds |outputs| does (a group of mails).
class OutputWriter final : public PartWriter {
 public:
  OutputWriter(OutputFiles* outputs, bool finishes) : outputs_(outputs), finishes_(finishes) {}
  platform::WriteResult WriteWhole(const char* path, const uint8_t* bytes, size_t count) override {
    return outputs_->Write(path, bytes, count);
  }
  platform::WriteResult WriteContent(const char* path, PartContent* content, size_t bound) override {
    return outputs_->WriteContent(path, bound,
                                  [content](uint8_t* into, size_t room) { return content->Next(into, room); });
  }
  platform::WriteResult Finish() override {
    return finishes_ ? outputs_->Finish() : platform::WriteResult::kWritten;
  }

 private:
  OutputFiles* outputs_;
  bool finishes_;
};

// What the words after "demime" ask for, as the command line's parser gives them.
struct DemimeOptions {
  std::string input = "-";  // the mail; "-": standard input
  std::string folder;       // -d: one folder for every file
  std::string text, html, attachments;  // their folders, or with |files| their files
  std::string mbox;
  std::vector<std::string> mails;  // the mails and folders of mails given
  bool files = false, force = false, raw = false;
};

// RunDemime runs korvalin demime with |options|: one mail into its files, or several mails
// (RunDemimeBatch). Returns the exit status.
int RunDemime(DemimeOptions options);

// ReadDemimeWords reads the |count| words after "demime" into |options| (empty, as made) when
// each is a mail or an option of demime in its plain spelling ("-d FOLDER", "--force"), given
// once, with a value that does not start with '-', and no two options exclude each other: for
// such words the parser gives the same options, and the command runs without building it.
// False for any other words, which the parser reads (and refuses, or names in its help).
bool ReadDemimeWords(int count, char** words, DemimeOptions* options);

struct DemimeBatch {
  std::vector<std::string> mails;  // mail files and folders of mails
  std::string mbox;                // an mbox file; empty: none
  std::string folder;              // the destination; each mail gets a folder inside it
  bool force = false;              // write into a mail's folder that exists already
  bool raw = false;                // corps.txt in the host's bytes, not UTF-8
};

// RunDemimeBatch unpacks every mail of |batch| into FOLDER/NAME: NAME is the mail's file name
// (a second mail of the same name gets "NAME (2)"), or for the mails of an mbox their number,
// padded to the width of the count. It prints each file written, one a line, on standard output,
// progress on a terminal for a long run and a summary line on standard error. A mail that cannot
// be read or unpacked, or whose folder exists without |force|, is named on standard error and
// the others are still written. Every file is on the disk before it returns; the files of many
// mails are made durable together, not mail by mail. Returns the exit status: 0, or 1 when any
// mail failed.
int RunDemimeBatch(const DemimeBatch& batch);

// IsFolderOfMails: |path| is a folder that holds mails (files whose names do not start with '.')
// or is a maildir (it has cur/ or new/). An empty folder is none: as a single mail it is refused
// as a folder.
bool IsFolderOfMails(const std::string& path);

// MboxMail is one mail of an mbox file: where it starts and ends in the file, its From_ line
// left out and its quoted ">From " lines not yet unquoted.
struct MboxMail {
  size_t begin;
  size_t end;
};

// SplitMbox finds the mails of an mbox text: each starts after a line beginning "From " that
// begins the text or follows an empty line, and ends before the empty line that comes before the
// next such line (or at the end). False when the text does not start with a From_ line.
bool SplitMbox(const unsigned char* text, size_t n, std::vector<MboxMail>* mails);

// UnquoteMboxMail gives in |out| the bytes of one mail with every line that starts with one or
// more '>' before "From " given one '>' less.
void UnquoteMboxMail(const unsigned char* text, size_t n, std::string* out);

}  // namespace korvalin::cli
