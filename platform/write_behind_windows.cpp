#include "platform/write_behind.h"

// Windows: no helper threads (the toolchain's threads are not used here) and no descriptor of a
// folder whose file system could be synced; the caller writes and syncs every file itself.
namespace korvalin::platform {

struct WriteBehind::State {};

WriteBehind::WriteBehind() = default;
WriteBehind::~WriteBehind() = default;
bool WriteBehind::Start(const std::vector<int>&, const Limits&) { return false; }
void WriteBehind::Queue(int, BehindFile*, std::vector<uint8_t>) {}
void WriteBehind::Stop() {}
bool WriteBehind::syncing() const { return false; }
bool WriteBehind::syncFailed() const { return false; }

struct StreamBehind::State {};

StreamBehind::StreamBehind() = default;
StreamBehind::~StreamBehind() = default;
bool StreamBehind::Start(int, const std::string&) { return false; }
bool StreamBehind::Put(const void*, size_t) { return false; }
bool StreamBehind::Finish() { return true; }

}  // namespace korvalin::platform
