// The dialog's log: what the updater's dialog went through, recorded inside
// the running updater by korvane_dialog_log.dll (dialog_log_hook.cc), which
// the driver hooks into the updater's thread that owns the dialog. A scenario
// reads every text the box showed, in order, however briefly, where polling
// the box would miss some, and knows when the updater has handled what the
// driver sent it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The log file, named to the updater through its environment. Each record is
// appended with one write: its kind (1 byte), the payload's size (u32, little
// endian) and the payload:
//   kLogText     the box's text right after it was set: OK enabled (1 byte),
//                Cancel enabled (1 byte), the text (read through the wide
//                call, written in code page 932: the program's Shift-JIS)
//   kLogButton   OK or Cancel enabled or disabled: its id (u16), enabled (1 byte)
//   kLogCommand  a command that reached the dialog, sent or posted: the
//                control's id (u16), the notification code (u16)
//   kLogMarker   a marker that the driver posted: its serial (u32)
//   kLogProcess  the updater's process as the first hook call finds it: its
//                error mode (u32, SetErrorMode's flags)
constexpr wchar_t kDialogLogVariable[] = L"KORVANE_DIALOG_LOG";
constexpr char kLogText = 'T';
constexpr char kLogButton = 'B';
constexpr char kLogCommand = 'C';
constexpr char kLogMarker = 'M';
constexpr char kLogProcess = 'P';
// A marker is WM_NULL posted to the dialog with this wParam and its serial as
// lParam.
constexpr WPARAM kLogMarkerTag = 0x4B564C47;  // "KVLG"
// The hook procedures that the library exports, undecorated.
constexpr char kLogSentHookName[] = "DialogLogSentHook";      // WH_CALLWNDPROCRET
constexpr char kLogPostedHookName[] = "DialogLogPostedHook";  // WH_GETMESSAGE

struct DialogEvent {
  char kind = 0;
  std::string text;                               // kLogText
  bool okEnabled = false, cancelEnabled = false;  // kLogText
  int id = 0;                                     // kLogButton, kLogCommand
  bool enabled = false;                           // kLogButton
  int code = 0;                                   // kLogCommand
  uint32_t serial = 0;                            // kLogMarker
  uint32_t errorMode = 0;                         // kLogProcess
};

class DialogLog {
 public:
  DialogLog() = default;
  DialogLog(const DialogLog&) = delete;
  DialogLog& operator=(const DialogLog&) = delete;
  ~DialogLog() { Detach(); }

  // Makes `path` an empty log and names it to every updater started from now
  // on (the environment that a started process inherits).
  bool Begin(const std::wstring& path);
  // Hooks the library's procedures into the thread that owns `dialog`. False
  // when the library or a hook cannot be set.
  bool Attach(HWND dialog);
  void Detach();

  // Every record so far, in order; a record still being written is left out.
  std::vector<DialogEvent> Read() const;
  // Posts a marker to the dialog and waits until the updater's message loop
  // takes it: every message posted to the dialog's thread before it has been
  // handled by then. False when the marker is not taken within UiTimeoutMs().
  bool Fence();

 private:
  std::wstring path_;
  HWND dialog_ = nullptr;
  HMODULE library_ = nullptr;
  HHOOK sent_ = nullptr, posted_ = nullptr;
  uint32_t serial_ = 0;
};

// Whether this process runs under Wine (whose ntdll says its version).
bool UnderWine();
