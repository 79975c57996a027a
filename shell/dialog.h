// The updater's dialog (resource IDD_UPDATER: a read-only text box and the OK
// and Cancel buttons) and the state that the main thread and the worker thread
// share through it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "shell/resource_ids.h"
#include "stream/sjis_wide_win32.h"

// Button results, as ButtonResult holds them.
constexpr int32_t kButtonOther = 0;
constexpr int32_t kButtonOk = 1;
constexpr int32_t kButtonCancel = 2;

// The program's own module. Written by WinMain before the worker starts.
extern HINSTANCE AppInstance;
// The dialog. Written by WinMain right after creating it, before the worker
// starts; only read afterwards.
extern HWND MainDialog;
// The last button command: kButtonOk, kButtonCancel or kButtonOther. Written by
// DialogProc on every button command before it wakes a waiting prompt.
extern std::atomic<int32_t> ButtonResult;
// The event a waiting prompt sleeps on, or null. The prompt publishes it before
// enabling any button; DialogProc takes it (exchanging in null) and signals it,
// so the worker can close its event without the main thread signalling a
// closed handle.
extern std::atomic<HANDLE> PromptEvent;

// The progress display. While it is on (ProgressShown), the worker leaves the
// newest text for the box (a malloc'd string) in ProgressText and posts
// kProgressMessage; the dialog takes the text (exchanging in null), writes it
// into the box while the display is still on, and frees it. The worker never
// waits for the dialog, and a late message finds no text or finds the display
// off. What the text says, and when the display is on, is apply_display.h's.
constexpr UINT kProgressMessage = WM_APP + 1;
extern std::atomic<char*> ProgressText;
extern std::atomic<bool> ProgressShown;

// Every text that the updater shows is Shift-JIS (its sources are compiled
// with the CP932 execution character set) and goes to Windows through the
// wide calls, converted from code page 932 whatever the system's ANSI code
// page is: an English or a Chinese Windows shows the same Japanese as a
// Japanese one.
//
// `sjis` in UTF-16 for a wide call (WideFromSjis). A byte that is no
// Shift-JIS (a name as a damaged package gave it) is shown as code page 932's
// default character rather than losing the whole text. Null only when memory
// runs out.
WideText ShownText(const char* sjis);

// Writes `sjis` into the dialog's text box (SetDlgItemTextW). Any thread.
void SetBoxText(HWND dialog, const char* sjis);

// The dialog procedure. A button command (WM_COMMAND with a notification code of
// 0) records its id in ButtonResult and wakes the waiting prompt, if any; a
// Cancel command while the Cancel button is disabled (the close box during a
// notice) is ignored. kProgressMessage shows the progress text (above).
// WM_DESTROY posts the quit message. Everything else, WM_CLOSE included, is
// left to the default dialog handling, which turns the close box into Cancel.
INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
