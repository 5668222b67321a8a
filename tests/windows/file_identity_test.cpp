// platform::IsSameFile on Windows: one file under every name that opens it, two files apart
// however alike, and no file when either name opens nothing.
#include <windows.h>

#include <string>

#include "platform/file_lock.h"
#include "platform/unicode.h"
#include "tests/windows/check.h"

using korvalin::windows_tests::WriteFileBytes;

// Shared by both argument orders: a pair that names one file must compare true, while a pair with
// an absent name must compare false.
KORVALIN_SCENARIO("files: IsSameFile knows a file by its other spellings and links, and no other") {
  const std::string folder = t.Folder("identity");
  const std::string a = folder + "cle.127";
  const std::string b = folder + "autre.127";
  // Both files get the same bytes, so a comparison by content or size would fail the a and b row
  // below.
  CHECK(WriteFileBytes(a, "mêmes octets"));
  CHECK(WriteFileBytes(b, "mêmes octets"));
  const std::string link = folder + "lien.127";
  const korvalin::platform::WidePath from(link);
  const korvalin::platform::WidePath to(a);
  // The new name comes first and the existing file second, so a must be written before this call.
  // The link is another directory entry for a's file, not a copy.
  CHECK(from.ok() && to.ok() && CreateHardLinkW(from.get(), to.get(), nullptr));
  struct Case {
    std::string first, second;
    bool same;
  };
  const Case cases[] = {
      {a, a, true},
      {a, folder + "CLE.127", true},
      {a, folder + ".\\cle.127", true},
      {link, a, true},
      {a, b, false},
      {b, link, false},
      {a, folder + "absent.127", false},
      {folder + "absent.127", a, false},
  };
  for (const Case& c : cases) {
    // All rows share this one line number, so the pair of paths goes along to tell them apart.
    t.Check(korvalin::platform::IsSameFile(c.first.c_str(), c.second.c_str()) == c.same, "IsSameFile",
            __FILE__, __LINE__, c.first + " / " + c.second);
  }
}
