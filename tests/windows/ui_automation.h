// Drives a running KorvaneUpdate.exe from another process, as a person would:
// reads its dialog's text box and buttons, presses buttons, uses the close box
// and the open-file dialog.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// How long every wait below gives the updater before it counts as a failure:
// 15 seconds, or the milliseconds in the environment variable
// KORVANE_UI_TIMEOUT_MS where that is more (a 32-bit Wine under an emulator
// runs everything several times slower).
DWORD UiTimeoutMs();

struct UpdaterProcess {
  PROCESS_INFORMATION info = {};
  HWND dialog = nullptr;
};

// Starts `exe` with the command line `arguments` in the folder `currentDir` and
// waits for its dialog. False when it does not start or shows no dialog within
// UiTimeoutMs().
bool StartUpdater(const std::wstring& exe, const std::wstring& arguments, const std::wstring& currentDir,
                  UpdaterProcess* updater);

// The text box's contents as the wide call reads them (UTF-16), whatever the
// system's code page.
std::wstring ReadWideTextBox(HWND dialog);
// The same in Shift-JIS, the program's own texts (code page 932; "?" for a
// character that it lacks), for matching and for the log.
std::string ReadTextBox(HWND dialog);

bool IsButtonEnabled(HWND dialog, int id);

// What the dialog shows: the text box and which buttons are enabled.
struct DialogState {
  std::string text;  // Shift-JIS: as read, Narrow(wide); as expected, the program's own
  bool okEnabled = false;
  bool cancelEnabled = false;
  std::wstring wide;  // as read; empty in an expected state
};
DialogState ReadDialogState(HWND dialog);

// Waits until the dialog shows `expected` (its Shift-JIS text, read as code
// page 932, compared with the box's UTF-16); false, with the last state seen in
// `seen`, when it does not within the timeout (or `timeoutMs`).
bool WaitForDialogState(HWND dialog, const DialogState& expected, DialogState* seen);
bool WaitForDialogState(HWND dialog, const DialogState& expected, DialogState* seen, DWORD timeoutMs);

// Waits until what the dialog shows `matches`, for at most `timeoutMs`;
// false, with the last state seen in `seen`, when it does not.
bool WaitForDialogMatch(HWND dialog, const std::function<bool(const DialogState&)>& matches, DWORD timeoutMs,
                        DialogState* seen);

// Clicks the dialog's button `id` (IDOK or IDCANCEL).
void PressButton(HWND dialog, int id);

// The close box: the system command that a click on it sends, handled when
// this returns (a command that it makes the dialog post is on its way then).
void PressCloseBox(HWND window);

// The open-file dialog of the process, once it appears; null after a timeout.
HWND WaitForFileDialog(DWORD processId, HWND mainDialog);
// Types `path` as the file name and presses Open.
void OpenFileInDialog(HWND fileDialog, const std::wstring& path);
void CancelFileDialog(HWND fileDialog);
// Waits until `window` is gone.
bool WaitForWindowGone(HWND window);

// Waits for the process to end; false after a timeout (the process is then
// killed). `exitCode` receives its exit code.
bool WaitForExit(UpdaterProcess* updater, DWORD* exitCode);

// The folder of the running driver, where its helpers lie beside it
// (korvane_scanner.exe, korvane_dialog_log.dll, korvane-pack.exe).
std::wstring DriverFolder();

// Shift-JIS text as UTF-8, for the log that a Linux terminal shows.
std::string ToUtf8(const std::string& bytes);
// CR and LF written as \r and \n, so that a text fits on one log line.
std::string EscapeLineBreaks(const std::string& bytes);
