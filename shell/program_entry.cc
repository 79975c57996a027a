// The program's entry: the dialog on the main thread, the update on a worker
// thread.
#include <process.h>
#include <windows.h>

#include "shell/dialog.h"
#include "shell/update_driver.h"

namespace {

const char kFatalErrorCaption[] = "致命的なエラー";
const char kNoWindowText[] = "ウィンドウの作成に失敗しました";
const char kNoWorkerText[] = "更新処理を開始できませんでした";

// Runs the update, then makes the main thread leave its message loop.
void __cdecl WorkerMain(void*) {
  RunUpdate();
  PostMessageA(MainDialog, WM_DESTROY, 0, 0);
  _endthread();
}

}  // namespace

// The command line and the show command are ignored.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  AppInstance = instance;
  MainDialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_UPDATER), nullptr, DialogProc, 0);
  if (MainDialog == nullptr) {
    MessageBoxA(nullptr, kNoWindowText, kFatalErrorCaption, MB_OK | MB_ICONWARNING);
    return -1;
  }
  ShowWindow(MainDialog, SW_SHOWNORMAL);
  ButtonResult = kButtonOther;
  if (_beginthread(WorkerMain, 0, nullptr) == static_cast<uintptr_t>(-1)) {
    // Nothing would ever end the program: say so and leave.
    MessageBoxA(MainDialog, kNoWorkerText, kFatalErrorCaption, MB_OK | MB_ICONWARNING);
    return -1;
  }
  // Messages go straight to their windows, without the dialog manager's
  // keyboard handling.
  MSG message = {};
  BOOL got;
  while ((got = GetMessageA(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) return -1;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}
