// The korvalin command: one registration function per subcommand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "base/status.h"
#include "engine/key_use.h"

namespace korvalin::cli {

// Exit statuses of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A subcommand's action runs after parsing and returns its exit status.
using Action = std::function<int()>;

// Fail prints one line "korvalin SUBCOMMAND: WHAT: CAUSE (status N)" on stderr and returns 1;
// CAUSE is the status in words (a card library's status by its name).
int Fail(const char* subcommand, const std::string& what, Status status);

// Refuse prints "korvalin SUBCOMMAND: SENTENCE (status N)" for a sentence that already gives the
// cause in words, and returns 1.
int Refuse(const char* subcommand, const std::string& sentence, Status status);

// MissingKeyOfTheYear says in words which key file of this year an encryption for |user| with
// the key folder |keys| (ending with a separator) did not find; empty when both are there.
std::string MissingKeyOfTheYear(const std::string& keys, const std::string& user);

// NotAKeyFile says why |path| cannot be a key file when something that is no regular file is
// there (a folder, a pipe, a device); empty otherwise.
std::string NotAKeyFile(const std::string& path);

// MissingKeyOfBlock says in words which key file the headers of a double block (|size| bytes)
// name and the key folder |keys| lacks: the outer layer's, or, once that one is there, the inner
// layer's. |what| names the block's source ("the message"). Empty when both are there.
std::string MissingKeyOfBlock(const uint8_t* bytes, size_t size, const std::string& keys,
                              const std::string& what);

// KeysDoNotOpen is true when the key folder |keys| holds the key files that the headers of a
// double block (|size| bytes) name, but they do not open it: a key file's header is not the
// block's, or the inner header that the outer key gives is no key header, or (|package|) the
// two layers open to no package. False when a key file is missing or the keys open the block.
bool KeysDoNotOpen(const uint8_t* bytes, size_t size, const std::string& keys, bool package);

// KeysDoNotOpenWords is the sentence for a block that KeysDoNotOpen refuses, |what| its source.
std::string KeysDoNotOpenWords(const std::string& what);

// ExplainKeyShortage prints, for an encryption refused because a key file is damaged (-1: shorter
// than its header says) or cannot supply the bytes it needs (-8), one line naming the key
// file and, for a shortage, the bytes it has left and the bytes |run| ("this message") needs, and
// returns true. False, with nothing printed, for any other failure.
bool ExplainKeyShortage(const char* subcommand, const char* run, const KeyUseReport& report,
                        Status status);

// WarnUsedUp warns on stderr for each key file that the encryption of |report| has used up.
void WarnUsedUp(const char* subcommand, const KeyUseReport& report);

void AddKeyInfo(CLI::App& app, Action* action);
void AddKeys(CLI::App& app, Action* action);
void AddArmour(CLI::App& app, Action* action);
void AddMessageCommands(CLI::App& app, Action* action);
void AddHprim(CLI::App& app, Action* action);
void AddMailTools(CLI::App& app, Action* action);
// The first of the mail tools, on its own: what a one-line mail's unpacking pays for alone.
void AddDemime(CLI::App& app, Action* action);
void AddAttachmentCommands(CLI::App& app, Action* action);
void AddSignatureCommands(CLI::App& app, Action* action);

}  // namespace korvalin::cli
