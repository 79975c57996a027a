/*
 * Drives a dialog-based program from outside its process by finding its windows, reading and
 * clicking their controls with window messages, and collecting its exit code. StartUpdater comes
 * first and fills the UpdaterProcess with the process handles and the main dialog. That dialog, or
 * one returned by WaitForFileDialog, is then passed to the reading and pressing functions, and
 * WaitForExit closes the handles at the end. The waits on windows poll every kPollMs, limited by
 * UiTimeoutMs or by the caller's own timeout.
 */
#include "tests/windows/ui_automation.h"

#include <cstdio>
#include <cwchar>
#include <vector>

#include "tests/windows/fixture_files.h"

namespace {

constexpr DWORD kPollMs = 30;
constexpr DWORD kDefaultTimeoutMs = 15000;

struct FindDialogContext {
  DWORD processId;
  // Null excludes nothing, since no enumerated window is null.
  HWND exclude;
  const wchar_t* title;  // null: any title
  HWND found;
};

// TRUE moves the enumeration on to the next window and FALSE stops it, so the first match wins.
// #32770 is the system class for dialogs, which message boxes and file dialogs share.
BOOL CALLBACK FindDialogWindow(HWND window, LPARAM param) {
  auto* context = reinterpret_cast<FindDialogContext*>(param);
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (processId != context->processId || window == context->exclude || !IsWindowVisible(window)) return TRUE;
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  if (wcscmp(className, L"#32770") != 0) return TRUE;
  if (context->title != nullptr) {
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (wcscmp(title, context->title) != 0) return TRUE;
  }
  context->found = window;
  return FALSE;
}

// Counts only the time slept, not the time spent enumerating: 15000 ms gives 500 passes of 30 ms,
// and the real wait can be somewhat longer. Returns null when no pass finds a match.
HWND WaitForDialog(DWORD processId, HWND exclude, const wchar_t* title) {
  for (DWORD waited = 0; waited < UiTimeoutMs(); waited += kPollMs) {
    FindDialogContext context = {processId, exclude, title, nullptr};
    EnumWindows(FindDialogWindow, reinterpret_cast<LPARAM>(&context));
    if (context.found != nullptr) return context.found;
    Sleep(kPollMs);
  }
  return nullptr;
}

}  // namespace

DWORD UiTimeoutMs() {
  // Set once, on the first call; later changes to the environment have no effect.
  static const DWORD timeout = [] {
    wchar_t value[16] = {};
    const DWORD length = GetEnvironmentVariableW(L"KORVANE_UI_TIMEOUT_MS", value, 16);
    // A length of 16 or more means the value did not fit the buffer, so it counts as unset.
    const unsigned long parsed = length > 0 && length < 16 ? wcstoul(value, nullptr, 10) : 0;
    // The variable can only lengthen the wait: "20000" gives 20000, while "5000" or "abc" gives
    // 15000.
    return parsed >= kDefaultTimeoutMs ? static_cast<DWORD>(parsed) : kDefaultTimeoutMs;
  }();
  return timeout;
}

bool StartUpdater(const std::wstring& exe, const std::wstring& arguments, const std::wstring& currentDir,
                  UpdaterProcess* updater) {
  std::wstring commandLine = L"\"" + exe + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  // CreateProcessW may write to its command line, so it needs a modifiable, null-terminated copy.
  std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  if (!CreateProcessW(exe.c_str(), mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, currentDir.c_str(),
                      &startup, &updater->info)) {
    printf("  CreateProcess failed: error %lu\n", GetLastError());
    return false;
  }
  // False from here means the process started but its dialog did not show in time; the handles
  // stay open in updater->info until WaitForExit.
  updater->dialog = WaitForDialog(updater->info.dwProcessId, nullptr, L"Korvaneアップデート");
  return updater->dialog != nullptr;
}

std::wstring ReadWideTextBox(HWND dialog) {
  // WM_GETTEXT itself: GetWindowText does not read a control of another
  // process.
  // The text may grow between the two messages (the progress line changes
  // while it is read): room to spare, and again when it filled the room.
  HWND box = GetDlgItem(dialog, 1012);
  for (;;) {
    const LRESULT length = SendMessageW(box, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 256, L'\0');
    const LRESULT copied = SendMessageW(box, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
    // A reported length of 100 gives room for 356 characters, terminator included. If 355 were
    // copied, the text may have been cut, so it is read again.
    if (copied >= 0 && static_cast<size_t>(copied) + 1 >= text.size()) continue;
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
  }
}

std::string ReadTextBox(HWND dialog) { return Narrow(ReadWideTextBox(dialog)); }

bool IsButtonEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// The text and the buttons are read by separate calls, so one state can mix two moments while the
// dialog is changing.
DialogState ReadDialogState(HWND dialog) {
  DialogState state;
  state.wide = ReadWideTextBox(dialog);
  state.text = Narrow(state.wide);
  state.okEnabled = IsButtonEnabled(dialog, IDOK);
  state.cancelEnabled = IsButtonEnabled(dialog, IDCANCEL);
  return state;
}

// Reads at least once, even with a timeout of 0. On failure *seen holds the last state read.
bool WaitForDialogMatch(HWND dialog, const std::function<bool(const DialogState&)>& matches, DWORD timeoutMs,
                        DialogState* seen) {
  const DWORD start = GetTickCount();
  for (;;) {
    *seen = ReadDialogState(dialog);
    if (matches(*seen)) return true;
    // Unsigned subtraction stays right when the tick count wraps around to zero.
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(kPollMs);
  }
}

// Only the text and the two button flags of expected count; its wide field is ignored.
bool WaitForDialogState(HWND dialog, const DialogState& expected, DialogState* seen, DWORD timeoutMs) {
  // The expected Japanese as code page 932 reads it, against what the box
  // holds in UTF-16: a text shown in another code page cannot match.
  const std::wstring wide = Widen(expected.text);
  return WaitForDialogMatch(
      dialog,
      [&](const DialogState& state) {
        return state.wide == wide && state.okEnabled == expected.okEnabled &&
               state.cancelEnabled == expected.cancelEnabled;
      },
      timeoutMs, seen);
}

bool WaitForDialogState(HWND dialog, const DialogState& expected, DialogState* seen) {
  return WaitForDialogState(dialog, expected, seen, UiTimeoutMs());
}

// Posted rather than sent, so the caller is not blocked while the click's handler runs, for
// instance one that opens a modal dialog.
void PressButton(HWND dialog, int id) { PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

void PressCloseBox(HWND window) {
  SendMessageTimeoutW(window, WM_SYSCOMMAND, SC_CLOSE, 0, SMTO_NORMAL, UiTimeoutMs(), nullptr);
}

// Any other visible dialog of the process matches, a message box included.
HWND WaitForFileDialog(DWORD processId, HWND mainDialog) { return WaitForDialog(processId, mainDialog, nullptr); }

void OpenFileInDialog(HWND fileDialog, const std::wstring& path) {
  // The file name box: a combo box in the explorer-style dialog, an edit box in
  // the old one.
  HWND nameBox = GetDlgItem(fileDialog, 0x47C);
  if (nameBox == nullptr) nameBox = GetDlgItem(fileDialog, 0x480);
  // Sent, so the name is in place, and path no longer needed, before the OK below is posted.
  SendMessageW(nameBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  PostMessageW(fileDialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(fileDialog, IDOK)));
}

void CancelFileDialog(HWND fileDialog) {
  PostMessageW(fileDialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(fileDialog, IDCANCEL)));
}

// A window that is merely hidden counts as gone too.
bool WaitForWindowGone(HWND window) {
  for (DWORD waited = 0; waited < UiTimeoutMs(); waited += kPollMs) {
    if (!IsWindow(window) || !IsWindowVisible(window)) return true;
    Sleep(kPollMs);
  }
  return false;
}

bool WaitForExit(UpdaterProcess* updater, DWORD* exitCode) {
  const bool ended = WaitForSingleObject(updater->info.hProcess, UiTimeoutMs()) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(updater->info.hProcess, 99);
  // The exit code has to be read while the process handle is still open.
  GetExitCodeProcess(updater->info.hProcess, exitCode);
  CloseHandle(updater->info.hThread);
  CloseHandle(updater->info.hProcess);
  updater->info = {};
  return ended;
}

std::wstring DriverFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

std::string ToUtf8(const std::string& bytes) { return Narrow(Widen(bytes), CP_UTF8); }

// Backslashes already in the input are left alone, so the result cannot always be turned back.
std::string EscapeLineBreaks(const std::string& bytes) {
  // CR and LF are never the second byte of a double-byte character.
  std::string out;
  for (char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}
