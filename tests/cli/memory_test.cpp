// Memory that runs short, and inputs that never end: korvalin, run as a user runs it under a
// memory limit (ulimit -v), ends every such command in words with the status -7, never with the
// runtime's abort, and reads no endless device until memory is gone.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/command_path.h"
#include "tests/support/sanitizer.h"
#include "tests/support/temp_dir.h"

namespace korvalin::testing {
namespace {

class MemoryTest : public ::testing::Test {
 protected:
  // Run runs a shell command line in the test's folder under a limit of |kilobytes| of address
  // space, with $K the korvalin command and $M the key tool; standard error lands in err().
  int Run(const std::string& line, long kilobytes) {
    const std::string command = "cd '" + dir_.path() + "' && K=" + QuotedCommand(KORVALIN_CLI_PATH) +
                                " M='" KORVALIN_MAKE_KEYS_PATH "' && (ulimit -v " +
                                std::to_string(kilobytes) + " && " + line + ") >/dev/null 2>'" +
                                dir_.path() + "err'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string err() const { return ReadFile(dir_.path() + "err"); }

  TempDir dir_;
};

TEST_F(MemoryTest, MemoryThatRunsShortIsMinus7InWords) {
  if (kAddressSanitized) GTEST_SKIP() << "no memory limit beside AddressSanitizer";
  ASSERT_EQ(Run("$M --parents --length 100000 k Master dupont >/dev/null && "
                "head -c 150000000 /dev/zero | tr '\\0' a >big",
                4000000),
            0)
      << err();
  struct Case {
    const char* what;
    const char* line;
  } cases[] = {
      // Endless devices and standard input: read until memory runs short, and said so.
      {"demime of /dev/zero", "$K demime /dev/zero -d out"},
      {"demime of an endless standard input", "$K demime - -d out </dev/zero"},
      {"encrypt of /dev/zero", "$K encrypt k dupont /dev/zero -o e"},
      {"decrypt of an endless standard input", "$K decrypt k - </dev/zero"},
      {"hprim of /dev/zero", "$K hprim /dev/zero --key x"},
      {"sign of /dev/zero", "$K sign /dev/zero --pin-fd 3 3</dev/null"},
      {"header-words of an endless standard input", "$K header-words </dev/zero"},
      // Inputs the limit holds, and work on them that it does not.
      {"encrypt from standard input", "$K encrypt k dupont - -o e <big"},
      {"armour from standard input", "$K armour - -o a <big"},
      {"verify of a large text", "$K verify big --cert big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.line, 250000), 1) << err();
    EXPECT_NE(err().find("(status -7)"), std::string::npos) << err();
    EXPECT_NE(err().find("memory"), std::string::npos) << err();
    EXPECT_EQ(err().find("terminate"), std::string::npos) << err();
  }
}

}  // namespace
}  // namespace korvalin::testing
