// console_keys KEYS COMMAND: types KEYS into the console it shares with COMMAND, as a person at
// the keyboard would, runs COMMAND there and exits with its exit code (124 when it does not end
// within 30 s; 125 when it leaves the console without echo or line input). KEYS are characters,
// with {LEFT} {RIGHT} {HOME} {END} {DEL} {BACK} {ENTER}, and {SIGNAL-C}: Ctrl-C as the console
// delivers it, an event sent a second after the command starts. Needs a console: under Wine, a
// terminal on standard input.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

void Key(INPUT_RECORD* records, int* n, WORD virtualKey, wchar_t character, DWORD control) {
  for (int down = 1; down >= 0; --down) {
    INPUT_RECORD& record = records[(*n)++];
    std::memset(&record, 0, sizeof record);
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    record.Event.KeyEvent.dwControlKeyState = control;
  }
}

struct Named {
  const wchar_t* name;
  WORD key;
  wchar_t character;
  DWORD control;
};
constexpr Named kNamed[] = {
    {L"{LEFT}", VK_LEFT, 0, 0},        {L"{RIGHT}", VK_RIGHT, 0, 0},
    {L"{HOME}", VK_HOME, 0, 0},        {L"{END}", VK_END, 0, 0},
    {L"{DEL}", VK_DELETE, 0, 0},       {L"{BACK}", VK_BACK, L'\b', 0},
    {L"{ENTER}", VK_RETURN, L'\r', 0},
};

BOOL WINAPI Outlive(DWORD) { return TRUE; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: console_keys KEYS COMMAND\n");
    return 2;
  }
  const HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
    std::fprintf(stderr, "console_keys: no console\n");
    return 2;
  }
  static INPUT_RECORD records[4096];
  int n = 0;
  bool signal = false;
  for (const wchar_t* at = argv[1]; *at != L'\0' && n < 4000;) {
    bool named = false;
    if (std::wcsncmp(at, L"{SIGNAL-C}", 10) == 0) {
      signal = true;
      at += 10;
      continue;
    }
    for (const Named& key : kNamed) {
      const size_t length = std::wcslen(key.name);
      if (std::wcsncmp(at, key.name, length) == 0) {
        Key(records, &n, key.key, key.character, key.control);
        at += length;
        named = true;
        break;
      }
    }
    if (named) continue;
    const wchar_t c = *at++;
    Key(records, &n, static_cast<WORD>(VkKeyScanW(c) & 0xff), c, 0);
  }
  DWORD written = 0;
  if (n > 0 && !WriteConsoleInputW(console, records, static_cast<DWORD>(n), &written)) return 2;
  // This program outlives a Ctrl-C sent to the console: only the command acts on it. (A handler,
  // not the ignoring of Ctrl-C, which the command would inherit.)
  SetConsoleCtrlHandler(Outlive, TRUE);
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(nullptr, argv[2], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "console_keys: cannot run the command (%lu)\n", GetLastError());
    return 2;
  }
  if (signal) {
    Sleep(1000);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  }
  if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 124);
    return 124;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  // The console's mode as the command left it: echo and line input back on.
  DWORD after = 0;
  GetConsoleMode(console, &after);
  if ((after & (ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT)) != (ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT) &&
      (mode & (ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT)) == (ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT)) {
    std::fprintf(stderr, "console_keys: the console is left without echo or line input\n");
    return 125;
  }
  return static_cast<int>(code);
}
