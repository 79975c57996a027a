/*
 * Keeps the scenario driver's end of the dialog log: it sets the file up, hooks the recording
 * library into the dialog's thread, and turns the recorded bytes back into events. Begin has to
 * run before the updater starts, since a process takes its environment at creation, and Attach
 * needs the dialog's window to exist. Read parses the file from its start on each call, and Fence
 * polls through Read until its own marker turns up.
 */
#include "tests/windows/dialog_log.h"

#include <cstring>

#include "shell/win32_handle.h"
#include "tests/windows/ui_automation.h"

namespace {

constexpr wchar_t kLibraryName[] = L"korvane_dialog_log.dll";

// Copied with memcpy because the offset may be unaligned; the caller checks the size first.
uint16_t U16(const std::string& bytes, size_t at) {
  uint16_t value;
  memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// One record's payload as an event; false when it is too short for its kind.
bool Parse(char kind, const std::string& payload, DialogEvent* event) {
  event->kind = kind;
  switch (kind) {
    case kLogText:
      // Two flag bytes are the least; a payload of exactly 2 is an empty text.
      if (payload.size() < 2) return false;
      event->okEnabled = payload[0] != 0;
      event->cancelEnabled = payload[1] != 0;
      event->text = payload.substr(2);
      return true;
    case kLogButton:
      if (payload.size() < 3) return false;
      event->id = U16(payload, 0);
      event->enabled = payload[2] != 0;
      return true;
    case kLogCommand:
      if (payload.size() < 4) return false;
      event->id = U16(payload, 0);
      event->code = U16(payload, 2);
      return true;
    case kLogMarker:
      if (payload.size() < 4) return false;
      memcpy(&event->serial, payload.data(), 4);
      return true;
    case kLogProcess:
      if (payload.size() < 4) return false;
      memcpy(&event->errorMode, payload.data(), 4);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool DialogLog::Begin(const std::wstring& path) {
  Detach();
  path_ = path;
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.get() != INVALID_HANDLE_VALUE && SetEnvironmentVariableW(kDialogLogVariable, path.c_str());
}

bool DialogLog::Attach(HWND dialog) {
  Detach();
  dialog_ = dialog;
  library_ = LoadLibraryW((DriverFolder() + L"\\" + kLibraryName).c_str());
  if (library_ == nullptr) return false;
  const DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
  // Through void*: a FARPROC is not a hook procedure's type.
  const auto sent = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(library_, kLogSentHookName)));
  const auto posted = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(library_, kLogPostedHookName)));
  // Thread 0 must not reach SetWindowsHookExW, where it would mean every thread on the desktop.
  if (thread == 0 || sent == nullptr || posted == nullptr) return false;
  sent_ = SetWindowsHookExW(WH_CALLWNDPROCRET, sent, library_, thread);
  posted_ = SetWindowsHookExW(WH_GETMESSAGE, posted, library_, thread);
  return sent_ != nullptr && posted_ != nullptr;
}

// Unhooks before freeing the library that holds the procedures. Cleared members make a second call
// harmless; path_ stays, so Read still works afterwards.
void DialogLog::Detach() {
  if (sent_ != nullptr) UnhookWindowsHookEx(sent_);
  if (posted_ != nullptr) UnhookWindowsHookEx(posted_);
  if (library_ != nullptr) FreeLibrary(library_);
  sent_ = posted_ = nullptr;
  library_ = nullptr;
  dialog_ = nullptr;
}

std::vector<DialogEvent> DialogLog::Read() const {
  std::vector<DialogEvent> events;
  // Sharing writes is required, as the hook keeps its own handle open for appending.
  UniqueHandle file(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return events;
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  for (size_t at = 0; at + 5 <= bytes.size();) {
    uint32_t size;
    memcpy(&size, bytes.data() + at + 1, 4);
    // Subtracting avoids overflow from a large size. A button record takes 5 + 3 = 8 bytes; with
    // only 7 there, 2 < 3 ends the walk.
    if (bytes.size() - at - 5 < size) break;
    DialogEvent event;
    if (Parse(bytes[at], bytes.substr(at + 5, size), &event)) events.push_back(event);
    at += 5 + size;
  }
  return events;
}

bool DialogLog::Fence() {
  // A fresh serial for each call keeps an earlier marker from satisfying this wait.
  const uint32_t serial = ++serial_;
  if (dialog_ == nullptr || !PostMessageW(dialog_, WM_NULL, kLogMarkerTag, serial)) return false;
  const DWORD start = GetTickCount();
  for (;;) {
    for (const DialogEvent& event : Read()) {
      if (event.kind == kLogMarker && event.serial == serial) return true;
    }
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
    if (GetTickCount() - start >= UiTimeoutMs()) return false;
    Sleep(10);
  }
}

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
