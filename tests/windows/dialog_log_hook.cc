// korvane_dialog_log.dll: the hook procedures that record, inside a running
// KorvaneUpdate.exe, what its dialog goes through (dialog_log.h says what and
// in which form). The scenario driver hooks them into the thread that owns
// the dialog; every record goes to the file that the environment names.
#include <windows.h>

#include <cstring>

#include "shell/resource_ids.h"
#include "tests/windows/dialog_log.h"

namespace {

// The updater's dialog: the window that holds the text box.
bool IsUpdaterDialog(HWND window) { return window != nullptr && GetDlgItem(window, IDC_MESSAGE) != nullptr; }

void Record(char kind, const void* payload, uint32_t size) {
  static HANDLE file = [] {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(kDialogLogVariable, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return INVALID_HANDLE_VALUE;
    return CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }();
  if (file == INVALID_HANDLE_VALUE) return;
  char record[4096];
  if (size > sizeof record - 5) size = sizeof record - 5;
  record[0] = kind;
  memcpy(record + 1, &size, 4);
  memcpy(record + 5, payload, size);
  DWORD written = 0;
  WriteFile(file, record, size + 5, &written, nullptr);
}

// Once, from the first hook call inside the updater: its error mode, read by
// setting it back as it was.
void RecordProcess() {
  static bool recorded = false;
  if (recorded) return;
  recorded = true;
  const uint32_t errorMode = SetErrorMode(0);
  SetErrorMode(errorMode);
  Record(kLogProcess, &errorMode, sizeof errorMode);
}

void RecordCommand(WPARAM wParam) {
  const uint16_t command[2] = {LOWORD(wParam), HIWORD(wParam)};
  Record(kLogCommand, command, sizeof command);
}

}  // namespace

// Sent messages, once handled: the box's new text, a button's new state, a
// command to the dialog.
extern "C" __declspec(dllexport) LRESULT CALLBACK DialogLogSentHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    RecordProcess();
    const auto* sent = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    const HWND parent = GetParent(sent->hwnd);
    const int id = GetDlgCtrlID(sent->hwnd);
    if (sent->message == WM_SETTEXT && id == IDC_MESSAGE && IsUpdaterDialog(parent)) {
      char payload[4000];
      payload[0] = IsWindowEnabled(GetDlgItem(parent, IDOK)) ? 1 : 0;
      payload[1] = IsWindowEnabled(GetDlgItem(parent, IDCANCEL)) ? 1 : 0;
      // Read as the wide call gives it, written as code page 932 writes it
      // ("?" for what it lacks), whatever the system's code page.
      wchar_t text[2000];
      const int wideLength = GetWindowTextW(sent->hwnd, text, 2000);
      const int length = wideLength <= 0 ? 0
                                         : WideCharToMultiByte(932, 0, text, wideLength, payload + 2,
                                                               static_cast<int>(sizeof payload) - 2, nullptr, nullptr);
      Record(kLogText, payload, 2 + static_cast<uint32_t>(length > 0 ? length : 0));
    } else if (sent->message == WM_ENABLE && (id == IDOK || id == IDCANCEL) && IsUpdaterDialog(parent)) {
      char payload[3];
      const uint16_t button = static_cast<uint16_t>(id);
      memcpy(payload, &button, 2);
      payload[2] = sent->wParam ? 1 : 0;
      Record(kLogButton, payload, sizeof payload);
    } else if (sent->message == WM_COMMAND && IsUpdaterDialog(sent->hwnd)) {
      RecordCommand(sent->wParam);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Posted messages, as the message loop takes them: a command to the dialog,
// the driver's markers.
extern "C" __declspec(dllexport) LRESULT CALLBACK DialogLogPostedHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && wParam == PM_REMOVE) {
    RecordProcess();
    const auto* posted = reinterpret_cast<const MSG*>(lParam);
    if (posted->message == WM_COMMAND && IsUpdaterDialog(posted->hwnd)) {
      RecordCommand(posted->wParam);
    } else if (posted->message == WM_NULL && posted->wParam == kLogMarkerTag) {
      const uint32_t serial = static_cast<uint32_t>(posted->lParam);
      Record(kLogMarker, &serial, sizeof serial);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
