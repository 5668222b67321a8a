// The PIN from the console on Windows: the console's own line input with echo off, which edits
// the line as every console line is edited (Backspace, the arrow keys, Home, End, Escape) and
// hands over only the characters, never a key's code. Ctrl-C is caught for the time of the read
// and abandons the line; the console's mode is given back on every way out, a closing console
// included.
#include "platform/secret_input.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace korvalin::platform {

namespace {

// What the control handler needs: the console and its mode while the line is read.
volatile LONG gInterrupted = 0;
HANDLE gConsole = INVALID_HANDLE_VALUE;
DWORD gSavedMode = 0;
HANDLE gInterruptEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    InterlockedExchange(&gInterrupted, 1);
    if (gInterruptEvent != nullptr) SetEvent(gInterruptEvent);
    // Some consoles end the read at Ctrl-C, others go on waiting for the line: an Enter ends it
    // there, and the reader, seeing the flag, abandons the line.
    INPUT_RECORD enter[2] = {};
    for (int i = 0; i < 2; ++i) {
      enter[i].EventType = KEY_EVENT;
      enter[i].Event.KeyEvent.bKeyDown = i == 0;
      enter[i].Event.KeyEvent.wRepeatCount = 1;
      enter[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
      enter[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD written = 0;
    if (gConsole != INVALID_HANDLE_VALUE) (void)WriteConsoleInputW(gConsole, enter, 2, &written);
    return TRUE;
  }
  // The console closes, the user logs off, the system shuts down: the process ends after this.
  if (gConsole != INVALID_HANDLE_VALUE) SetConsoleMode(gConsole, gSavedMode);
  return FALSE;
}

// The wide line: the PIN's characters and the line end, with room to see that it is too long.
constexpr DWORD kWideCapacity = kSecretLineMax + 8;

}  // namespace

int ReadSecretFromTerminal(const char* prompt, SecretLine* line) {
  // No console to type on (a service, a scheduled task): there is no PIN to read.
  const HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr);
  if (console == INVALID_HANDLE_VALUE) return kSecretNone;
  DWORD saved = 0;
  if (GetConsoleMode(console, &saved) == 0) {
    CloseHandle(console);
    return kSecretNone;
  }
  gConsole = console;
  gSavedMode = saved;
  gInterrupted = 0;
  gInterruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const bool handled = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
  const DWORD quiet = (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT;
  // Keys typed ahead of the prompt stay: they are the line's start, as at any console prompt.
  (void)SetConsoleMode(console, quiet);
  std::fputs(prompt, stderr);
  std::fflush(stderr);

  // The line arrives in pieces when it is longer than the buffer; it ends at its line feed.
  wchar_t wide[kWideCapacity];
  LockMemory(wide, sizeof wide);
  size_t held = 0;
  bool ended = false;
  bool tooLong = false;
  bool aborted = false;
  for (;;) {
    // Past the buffer the rest of the line is read over it, to its end, and the line refused.
    wchar_t* into = tooLong ? wide : wide + held;
    const DWORD room = tooLong ? kWideCapacity : static_cast<DWORD>(kWideCapacity - held);
    DWORD got = 0;
    const BOOL ok = ReadConsoleW(console, into, room, &got, nullptr);
    if (!ok || got == 0) {
      // Ctrl-C ends the read with nothing; its handler runs on a thread of its own, maybe later.
      if (gInterruptEvent != nullptr) (void)WaitForSingleObject(gInterruptEvent, 200);
      aborted = gInterrupted != 0;
      break;
    }
    if (gInterrupted != 0) {
      aborted = true;
      break;
    }
    // A console that hands Ctrl-C over as a character rather than as an event.
    if (std::wmemchr(into, 0x03, got) != nullptr) {
      aborted = true;
      break;
    }
    const bool lineEnd = std::wmemchr(into, L'\n', got) != nullptr;
    if (!tooLong) held += got;
    if (lineEnd) {
      ended = true;
      break;
    }
    if (held >= kWideCapacity) tooLong = true;
  }
  (void)SetConsoleMode(console, saved);
  if (handled) (void)SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  gConsole = INVALID_HANDLE_VALUE;
  if (gInterruptEvent != nullptr) CloseHandle(gInterruptEvent);
  gInterruptEvent = nullptr;
  CloseHandle(console);
  std::fputs("\n", stderr);

  int result = kSecretRead;
  if (aborted) {
    result = kSecretAborted;
  } else if (!ended) {
    result = kSecretNone;
  } else if (tooLong) {
    result = kSecretTooLong;
  } else {
    size_t n = held;
    while (n > 0 && (wide[n - 1] == L'\n' || wide[n - 1] == L'\r')) --n;
    if (n > 0 && wide[0] == 0x1a) {
      result = kSecretNone;  // Ctrl-Z: the end of the input, no PIN
    } else if (std::wmemchr(wide, L'\0', n) != nullptr) {
      result = kSecretHoldsNul;
    } else if (n > 0) {
      // The PIN's bytes in UTF-8, as on every other system; a line the secret buffer cannot
      // hold is too long.
      char bytes[kSecretLineMax * 3 + 4];
      LockMemory(bytes, sizeof bytes);
      const int k = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), bytes,
                                        static_cast<int>(sizeof bytes), nullptr, nullptr);
      if (k <= 0) result = kSecretTooLong;
      for (int i = 0; i < k && result == kSecretRead; ++i) {
        if (!line->Add(bytes[i])) result = kSecretTooLong;
      }
      SecureWipe(bytes, sizeof bytes);
      UnlockMemory(bytes, sizeof bytes);
    }
  }
  SecureWipe(wide, sizeof wide);
  UnlockMemory(wide, sizeof wide);
  if (result != kSecretRead) line->Clear();
  return result;
}

}  // namespace korvalin::platform
