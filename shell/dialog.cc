#include "shell/dialog.h"

#include <cstdlib>

HINSTANCE AppInstance = nullptr;
HWND MainDialog = nullptr;
std::atomic<int32_t> ButtonResult{kButtonOther};
std::atomic<HANDLE> PromptEvent{nullptr};
std::atomic<char*> ProgressText{nullptr};
std::atomic<bool> ProgressShown{false};

WideText ShownText(const char* sjis) { return WideFromSjis(sjis, false); }

void SetBoxText(HWND dialog, const char* sjis) {
  const WideText text = ShownText(sjis);
  SetDlgItemTextW(dialog, IDC_MESSAGE, text ? text.get() : L"");
}

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return TRUE;
    case kProgressMessage:
      if (char* text = ProgressText.exchange(nullptr)) {
        if (ProgressShown) SetBoxText(window, text);
        free(text);
      }
      return TRUE;
    case WM_COMMAND: {
      // Notifications of the text box carry a non-zero code; only clicks and
      // menu commands count as a button.
      if (HIWORD(wParam) != 0) return FALSE;
      const WORD id = LOWORD(wParam);
      // The close box and Escape arrive as Cancel even while the Cancel
      // button is disabled on some platforms: a disabled Cancel is no answer.
      if (id == IDCANCEL && !IsWindowEnabled(GetDlgItem(window, IDCANCEL))) return TRUE;
      ButtonResult = id == IDOK ? kButtonOk : id == IDCANCEL ? kButtonCancel : kButtonOther;
      if (HANDLE event = PromptEvent.exchange(nullptr)) SetEvent(event);
      return TRUE;
    }
    default:
      return FALSE;
  }
}
