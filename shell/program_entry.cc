// The program's entry: the dialog on the main thread, the update on a worker
// thread.
#include <process.h>
#include <windows.h>

#include "shell/command_line.h"
#include "shell/dialog.h"
#include "shell/prompt.h"
#include "shell/update_driver.h"
#include "shell/win32_handle.h"

namespace {

const char kFatalErrorCaption[] = "致命的なエラー";
const char kUsageCaption[] = "Korvaneアップデート";
const char kNoWindowText[] = "ウィンドウの作成に失敗しました";
const char kNoWorkerText[] = "更新処理を開始できませんでした";
const char kAlreadyRunningText[] =
    "更新プログラムはすでに実行中です。先に起動した更新プログラムが終わってから、もう一度実行してください。";

// Held by the running updater for its whole life, as installers do: a second
// start finds it taken. The system releases it when the process ends.
const wchar_t kRunningMutexName[] = L"KorvaneUpdate.Running";

// A message box with the program's texts (Shift-JIS), through the wide call.
void ShowMessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  const WideText wideText = ShownText(text), wideCaption = ShownText(caption);
  MessageBoxW(owner, wideText ? wideText.get() : L"", wideCaption ? wideCaption.get() : L"", style);
}

// Makes every DLL that the process loads by name from now on, for the
// updater and for the system's DLLs that it uses (the open-file dialog, the
// Restart Manager, the themes), come from the system folder: never from the
// updater's own folder (a Downloads folder that anyone can write into) nor
// the current one, nor PATH. The DLLs that the updater imports are loaded
// before this runs and are all known to the system (tests/windows/
// check_imports.sh), so that Windows takes them from the system folder too.
// SetDefaultDllDirectories came with Windows 8 (and an update of Vista and 7):
// looked up, so that a system without it still starts, with the current
// folder at least taken out of the search.
void LoadDllsFromTheSystemFolderOnly() {
  using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  // Through void*: a FARPROC is not the function's type.
  const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesCall>(
      kernel32 != nullptr ? reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")) : nullptr);
  if (setDefaultDllDirectories != nullptr) setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");
}

// Runs the update, then makes the main thread leave its message loop. With an
// argument, another updater is running: the worker only says so.
void __cdecl WorkerMain(void* anotherIsRunning) {
  if (anotherIsRunning != nullptr) {
    ShowPrompt(kAlreadyRunningText, kPromptNotice);
  } else {
    RunUpdate();
  }
  PostMessageW(MainDialog, WM_DESTROY, 0, 0);
  _endthread();
}

}  // namespace

// Without arguments: the dialog. /S or /quiet: no window, the outcome in
// the exit code (command_line.h). The show command is ignored.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int) {
  LoadDllsFromTheSystemFolderOnly();
  // A path on an empty drive or a missing disk (a registry row of a removed
  // game) fails as a call, without the system's box that nobody may be there
  // to close.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const CommandLineRequest request = ReadCommandLine(arguments);
  // A launcher that passes a wrong switch gets its exit code, not a window
  // that nobody may be there to close.
  if (request == kRequestBad) return kExitBadArguments;
  if (request == kRequestUsage) {
    ShowMessageBox(nullptr, kUsageText, kUsageCaption, MB_OK | MB_ICONINFORMATION);
    return kExitDone;
  }
  UniqueHandle running(CreateMutexW(nullptr, TRUE, kRunningMutexName));
  static char anotherIsRunning;
  const bool second = running.get() != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
  AppInstance = instance;
  if (request == kRequestSilent) return second ? kExitBusy : RunSilentUpdate();
  // The wide dialog: its template's texts (UTF-16) are shown as they are, and
  // its controls take the texts of the wide calls.
  MainDialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_UPDATER), nullptr, DialogProc, 0);
  if (MainDialog == nullptr) {
    ShowMessageBox(nullptr, kNoWindowText, kFatalErrorCaption, MB_OK | MB_ICONWARNING);
    return -1;
  }
  ShowWindow(MainDialog, SW_SHOWNORMAL);
  ButtonResult = kButtonOther;
  if (_beginthread(WorkerMain, 0, second ? &anotherIsRunning : nullptr) == static_cast<uintptr_t>(-1)) {
    // Nothing would ever end the program: say so and leave.
    ShowMessageBox(MainDialog, kNoWorkerText, kFatalErrorCaption, MB_OK | MB_ICONWARNING);
    return -1;
  }
  // Messages go straight to their windows, without the dialog manager's
  // keyboard handling.
  MSG message = {};
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) return -1;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
