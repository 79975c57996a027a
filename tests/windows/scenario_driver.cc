// The Wine scenarios of the Windows updater. Run as
//   korvane_win_driver.exe SCENARIO WORK_FOLDER UPDATER_EXE SCREENSHOT_FOLDER
// inside Wine. WORK_FOLDER holds fixture\packages (upda.dat, updb.dat,
// updc.dat, damaged.dat), fixture\install\{A,B,C} and fixture\expected\{A,B,C}
// (each installation after its package, applied by the native engine); the
// scenario works in WORK_FOLDER\scenarios\SCENARIO. Prints one line per check
// and exits with the number of failed checks. Built in both mingw-w64 trees:
// the x86_64 driver runs the x86_64 updater under 64-bit Wine, the i686 driver
// the shipped i686 release under 32-bit Wine. The scenarios are listed in
// scenarios.txt as well, from which CMake registers them. The system's ANSI
// code page must be 932, or the one that KORVANE_CODE_PAGE names (run_wine.sh
// runs a few scenarios as on an English or a Chinese Windows); every text of
// the dialog is read through the wide calls.
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "shell/failure_notice.h"
#include "shell/win32_handle.h"
#include "tests/windows/dialog_log.h"
#include "tests/windows/fixture_files.h"
#include "tests/windows/resource_check.h"
#include "tests/windows/screenshot.h"
#include "tests/windows/ui_automation.h"

namespace {

// What the updater must show, as its Shift-JIS bytes (this file is compiled
// with the CP932 execution character set). The box is read through the wide
// call and compared with these texts as code page 932 reads them, whatever
// the system's code page (ui_automation.h).
const std::string kGreeting =
    "本修正モジュールを実行する前に、Korvaneや他のアプリケーションが終了していることを確認してください。"
    "よろしければ、ＯＫボタンを押してください。";
const std::string kNotFoundNotice =
    "Korvaneアプリケーションが見つかりません。\r\n手動でインストール先を指定してください\r\nError:";
const std::string kCancelled = "更新を中断しました";
const std::string kSucceeded = "正常に更新されました";
const std::string kFailed = "更新に失敗しました";
// The failure notice's last line: the package was undone as a whole.
const std::string kAsBefore = "インストール先は更新前のままです。";
const std::string kProgress = "更新しています。長い場合で１分程度はかかりますので、しばらくお待ちください…";
const std::string kAlreadyRunning =
    "更新プログラムはすでに実行中です。先に起動した更新プログラムが終わってから、もう一度実行してください。";

// The question about a file that another program holds: which file, what
// to do, and what Cancel does before the run's first change or in its middle.
const std::string kCloseAndRetry = "Korvaneやそのプログラムを終了してから、ＯＫを押してください。";
const std::string kCancelChangesNothing = "キャンセルで中止します（変更なし）。";
const std::string kCancelUndoes = "キャンセルで中止し、元に戻します。";
// What Cancel does while a failed run is undone, and while an interrupted
// run is put back at the start of the next.
const std::string kCancelLeavesTheRest = "キャンセルで中断します（次回の実行で元に戻ります）。";
const std::string kCancelLeavesTheInterrupted = "キャンセルで中断します（前回の更新は次回の実行で元に戻ります）。";
// The notice's last line when an undo could not put `name` back.
std::string NotPutBack(const std::string& name) {
  return name + " を戻せませんでした。もう一度実行すると元に戻ります。";
}
// The progress line while the run waits for a held file.
const std::string kWaiting = "待機中: ";
// How long the updater waits for a held file before it asks (the engine's
// default, which the updater keeps).
constexpr DWORD kHoldBoundMs = 10000;

// The failure notice's last line: where the support log is.
const std::string kLogNotice = "詳しい記録: 更新プログラムのフォルダの KorvaneUpdate.log";

std::string FailureNotice(const std::string& reason) {
  return kFailed + "\r\n" + reason + "\r\n" + kAsBefore + "\r\n" + kLogNotice;
}

// The held files whose line, under Wine, named no program (`unnamed`) or
// named one (`named`). Wine's Restart Manager lists nobody, so the updater
// cannot name the holder there: each unnamed line is an expected shortfall,
// and a named one means that Wine has begun to list holders (main reports
// both through Scenario::Todo once the scenario has run).
struct WineHolderLines {
  std::set<std::string> unnamed, named;
};
WineHolderLines& HolderLinesSeenUnderWine() {
  static WineHolderLines lines;
  return lines;
}

// The line that says that another program holds `name`. Windows' Restart
// Manager names that program (in these scenarios the driver, which plays the
// game): the line names it there. Wine's lists nobody: there the line without
// a name is accepted for the rest of the scenario's checks, and noted.
bool IsInUseLine(const std::string& line, const std::string& name) {
  if (line == name + " が他のプログラムで使用中です。") {
    if (UnderWine()) HolderLinesSeenUnderWine().unnamed.insert(name);
    return UnderWine();
  }
  const std::string head = name + " が他のプログラム (", tail = ") で使用中です。";
  const bool named = line.size() > head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
                     line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  if (named && UnderWine()) HolderLinesSeenUnderWine().named.insert(name);
  return named;
}

// Whether `text` is `head`, the line that says that another program holds
// `name`, and `tail`.
bool SaysInUse(const std::string& text, const std::string& head, const std::string& name, const std::string& tail) {
  return text.size() >= head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0 &&
         IsInUseLine(text.substr(head.size(), text.size() - head.size() - tail.size()), name);
}

// The question about a held `name`: the file in use, what to do, and what
// Cancel does.
std::function<bool(const std::string&)> HeldQuestion(const std::string& name, const std::string& cancel) {
  return [=](const std::string& text) { return SaysInUse(text, "", name, "\r\n" + kCloseAndRetry + "\r\n" + cancel); };
}

// The notice of a run that gave up on a held `name`: the installation as before.
std::function<bool(const std::string&)> HeldFailureNotice(const std::string& name) {
  return [=](const std::string& text) {
    return SaysInUse(text, kFailed + "\r\n", name, "\r\n" + kAsBefore + "\r\n" + kLogNotice);
  };
}

// A dialog state for a failure's message: its text, line breaks escaped, and
// its buttons.
std::string Describe(const DialogState& state) {
  return "[" + EscapeLineBreaks(state.text) + "] ok " + (state.okEnabled ? "on" : "off") + ", cancel " +
         (state.cancelEnabled ? "on" : "off");
}

// Whether `text` is the progress text, with or without its line.
bool IsProgressText(const std::string& text) { return text.compare(0, kProgress.size(), kProgress) == 0; }

// The figure of the progress line in `text` ("NN%  ..."), or -1 where there
// is none.
int ProgressFigure(const std::string& text) {
  const std::string head = kProgress + "\r\n";
  int percent = -1;
  if (text.compare(0, head.size(), head) != 0 || sscanf(text.c_str() + head.size(), "%d%%", &percent) != 1) return -1;
  return percent;
}

// Whether `text` is the progress text with a line that ends in `tail`
// ("NN%  tail").
bool IsProgressLine(const std::string& text, const std::string& tail) {
  const std::string head = kProgress + "\r\n";
  if (text.compare(0, head.size(), head) != 0) return false;
  const std::string line = text.substr(head.size());
  const size_t mark = line.find("%  ");
  return mark != std::string::npos && mark > 0 && line.substr(mark + 3) == tail &&
         line.find_first_not_of("0123456789") == mark;
}

// `name` (a file from the engine, or a folder: `width`) as the box shows it,
// shortened in the middle (failure_notice.h).
std::string Shown(const std::string& name, int32_t width = kShownNameWidth) {
  char shown[kReportNameSize];
  ShortenName(name.c_str(), width, shown, sizeof shown);
  return shown;
}

std::string Confirmation(const char* displayName, const std::string& folder) {
  return std::string(displayName) + "を " + Shown(folder, kShownFolderWidth) + " にて見つけました。更新しますか？";
}

std::string NotFound(const char* displayName) { return std::string(displayName) + "が見つかりませんでした"; }

// The system's description of a registry error, as the updater appends it
// (in Shift-JIS, as the expected texts are written).
std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, 0,
                 reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string copy = text != nullptr ? Narrow(text) : "";
  LocalFree(text);
  return copy;
}

DialogState Notice(const std::string& text) { return {text, true, false, {}}; }

// A file's bytes ("" where it does not open).
std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  if (FILE* file = _wfopen(path.c_str(), L"rb")) {
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    fclose(file);
  }
  return bytes;
}

// A visible top-level window of the process, or null.
struct WindowSearch {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK FindVisibleWindow(HWND window, LPARAM context) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->processId && IsWindowVisible(window)) search->found = window;
  return search->found == nullptr;
}

HWND VisibleWindowOf(DWORD processId) {
  WindowSearch search = {processId, nullptr};
  EnumWindows(FindVisibleWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}
// `wide` in UTF-8, as the support log and Wine's Linux file names write it.
std::string Utf8(const std::wstring& wide) { return Narrow(wide, CP_UTF8); }

DialogState Question(const std::string& text) { return {text, true, true, {}}; }

class Scenario {
 public:
  Scenario(const std::wstring& name, const std::wstring& work, const std::wstring& updaterExe,
           const std::wstring& shots)
      : name_(name), work_(work), updaterExe_(updaterExe), shots_(shots), root_(work + L"\\scenarios\\" + name) {}

  int failures() const { return failures_; }
  const std::wstring& root() const { return root_; }
  std::wstring Fixture(const std::wstring& path) const { return work_ + L"\\fixture\\" + path; }
  std::wstring Install(const wchar_t* row) const { return root_ + L"\\install\\" + row; }
  std::string InstallSjis(const wchar_t* row) const { return Narrow(Install(row)); }
  std::wstring UpdaterFolder() const { return root_ + L"\\" + updaterFolderName_; }
  // The updater's folder under the scenario's, "updater" unless set before
  // Prepare.
  void SetUpdaterFolderName(const std::wstring& name) { updaterFolderName_ = name; }

  // The App Paths key of the edition of `row` ("A" is Korvane A, whose
  // executable is KorvaneA.exe), naming the row's installation.
  bool Register(const wchar_t* row) const {
    return SetAppPath(("Korvane" + Narrow(row) + ".exe").c_str(), Install(row));
  }
  // The question that confirms the installation of `row` found as registered.
  DialogState Confirm(const wchar_t* row) const {
    return Question(Confirmation(("Korvane " + Narrow(row)).c_str(), InstallSjis(row)));
  }

  void Check(bool ok, const std::string& what) {
    printf("  %s %s\n", ok ? "ok  " : "FAIL", ToUtf8(what).c_str());
    if (!ok) ++failures_;
  }

  // A promise that the platform under the test is known not to keep (`why`):
  // while it does not hold, it is printed as an expected shortfall and
  // passes; the day it holds, it fails, so that it becomes a plain Check.
  void Todo(bool holds, const std::string& what, const std::string& why) {
    if (holds) {
      printf("  FAIL %s: holds now, where it was an expected shortfall (%s); make it a plain check\n",
             ToUtf8(what).c_str(), ToUtf8(why).c_str());
      ++failures_;
    } else {
      printf("  todo %s: expected shortfall (%s)\n", ToUtf8(what).c_str(), ToUtf8(why).c_str());
    }
  }

  // Lays out the scenario: the updater (under `exeName`) with the named
  // packages beside it, and the installations A, B and C as generated.
  bool Prepare(const std::wstring& exeName, const std::vector<std::pair<std::wstring, std::wstring>>& packages) {
    RemoveAllAppPaths();
    bool ok = CreateDirectoryW(root_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
    ok = ok && CreateDirectoryW(UpdaterFolder().c_str(), nullptr);
    ok = ok && CopyFileW(updaterExe_.c_str(), (UpdaterFolder() + L"\\" + exeName).c_str(), TRUE);
    for (const auto& [source, target] : packages) {
      ok = ok && CopyFileW(Fixture(L"packages\\" + source).c_str(), (UpdaterFolder() + L"\\" + target).c_str(), TRUE);
    }
    ok = ok && CopyTree(Fixture(L"install"), root_ + L"\\install");
    exe_ = UpdaterFolder() + L"\\" + exeName;
    Check(ok, "scenario folder prepared");
    return ok;
  }

  // Starts the updater with its dialog's log (dialog_log.h), one log for
  // each start.
  bool Start(const std::wstring& arguments = L"", const std::wstring& currentDir = L"") {
    const std::wstring logPath = root_ + L"\\dialog" + std::to_wstring(++starts_) + L".log";
    const bool logged = log_.Begin(logPath);
    const bool started = StartUpdater(exe_, arguments, currentDir.empty() ? UpdaterFolder() : currentDir, &updater_);
    Check(started, "the updater starts and shows its dialog");
    if (started) Check(logged && log_.Attach(updater_.dialog), "the dialog's log is attached: " + Narrow(logPath));
    return started;
  }

  HWND dialog() const { return updater_.dialog; }
  const std::wstring& exe() const { return exe_; }
  DWORD processId() const { return updater_.info.dwProcessId; }
  bool Running() const { return WaitForSingleObject(updater_.info.hProcess, 0) == WAIT_TIMEOUT; }
  DialogLog& log() { return log_; }

  // Waits for the dialog to show `state` (for the UI timeout, plus
  // `extraMs`); a failed check names what was seen.
  bool Expect(const DialogState& state, const std::string& label, DWORD extraMs = 0) {
    DialogState seen;
    const bool ok = WaitForDialogState(updater_.dialog, state, &seen, UiTimeoutMs() + extraMs);
    Check(ok, ok ? label : label + "\n       expected: " + Describe(state) + "\n       seen:     " + Describe(seen));
    return ok;
  }

  // Runs the updater with `arguments` as a launcher would, with no dialog
  // to drive: checks that it shows no window and ends by itself, and returns
  // its exit code (-1 when it did not end within four UI timeouts and
  // `extraMs`). `meanwhile`, where given, is called every 20 ms while it runs.
  int RunWithoutWindow(const std::wstring& arguments, const std::string& label, DWORD extraMs = 0,
                       const std::function<void()>& meanwhile = {}) {
    PROCESS_INFORMATION process = {};
    if (!StartPlain(arguments, label, &process)) return -1;
    UniqueHandle handle(process.hProcess), thread(process.hThread);
    bool windowSeen = false, ended = false;
    for (const DWORD start = GetTickCount(); !ended && GetTickCount() - start < 4 * UiTimeoutMs() + extraMs;) {
      windowSeen = windowSeen || VisibleWindowOf(process.dwProcessId) != nullptr;
      if (meanwhile) meanwhile();
      ended = WaitForSingleObject(handle.get(), 20) == WAIT_OBJECT_0;
    }
    if (!ended) TerminateProcess(handle.get(), 99);
    DWORD exitCode = 0;
    GetExitCodeProcess(handle.get(), &exitCode);
    Check(ended && !windowSeen, label + ": ends by itself and never shows a window");
    return ended ? static_cast<int>(exitCode) : -1;
  }

  // Starts the updater with `arguments` as a launcher would, without the
  // dialog's log.
  bool StartPlain(const std::wstring& arguments, const std::string& label, PROCESS_INFORMATION* process) {
    std::wstring line = L"\"" + exe_ + L"\" " + arguments;
    std::vector<wchar_t> mutableLine(line.begin(), line.end());
    mutableLine.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    const bool started = CreateProcessW(exe_.c_str(), mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        UpdaterFolder().c_str(), &startup, process);
    Check(started, label + ": the updater starts");
    return started;
  }

  // The support log beside the updater, as its bytes ("" where there is none).
  std::string ReadLog() const { return ReadBytes(UpdaterFolder() + L"\\KorvaneUpdate.log"); }

  // The log holds each of `lines` (UTF-8, ASCII here) `times` times, or at
  // least once where `times` is 0; it begins with the byte-order mark.
  void ExpectLog(const std::vector<std::string>& lines, int times = 0) {
    const std::string log = ReadLog();
    Check(log.compare(0, 3, "\xEF\xBB\xBF") == 0, "the log beside the updater begins with UTF-8's byte-order mark");
    for (const std::string& line : lines) {
      int found = 0;
      for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++found;
      Check(times == 0 ? found > 0 : found == times, "the log says [" + Narrow(Widen(line, CP_UTF8)) + "] " +
                                                         (times == 0 ? "" : std::to_string(times) + " times ") +
                                                         "(found " + std::to_string(found) + ")");
    }
  }

  // The line of the log for the fixture's package `name` under the name
  // `given`: its size and SHA-256 as coreutils computed them at set-up.
  std::string PackageLogLine(const std::wstring& name, const std::wstring& given) const {
    const std::string sums = ReadBytes(Fixture(L"packages\\SHA256SUMS"));
    const std::string tail = "  " + Narrow(name) + "\n";
    const size_t at = sums.find(tail);
    const std::string hash = at != std::string::npos && at >= 64 ? sums.substr(at - 64, 64) : "(no sum)";
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(Fixture(L"packages\\" + name).c_str(), GetFileExInfoStandard, &data);
    return "package " + Narrow(UpdaterFolder() + L"\\" + given) + ": " + std::to_string(data.nFileSizeLow) +
           " bytes, SHA-256 " + hash;
  }

  void Screenshot(const wchar_t* file) {
    // Time for the dialog to paint what it shows (a button just enabled).
    Sleep(300);
    const std::wstring path = shots_ + L"\\" + file;
    Check(SaveWindowScreenshot(updater_.dialog, path), "screenshot " + Narrow(file));
  }

  // After the last answer: the window closes and the process ends with exit
  // code 0, showing no text after `lastText` but the empty box on the way.
  // Then what the log shows of every apply (ExpectProgressKept), and that
  // the updater asked the system for no error boxes of its own (a path on a
  // drive without a disk fails as a call).
  void ExpectQuietExit(const std::string& lastText) {
    DWORD exitCode = 0;
    const bool ended = WaitForExit(&updater_, &exitCode);
    Check(ended && exitCode == 0, "the program ends by itself with exit code 0 (got " + std::to_string(exitCode) + ")");
    const std::vector<DialogEvent> events = log_.Read();
    size_t from = 0;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind == kLogText && events[i].text == lastText) from = i + 1;
    }
    std::string unexpected;
    for (size_t i = from; i < events.size() && unexpected.empty(); ++i) {
      if (events[i].kind == kLogText && !events[i].text.empty()) unexpected = events[i].text;
    }
    Check(unexpected.empty(), "no further message before the end" +
                                  (unexpected.empty() ? std::string() : ": [" + EscapeLineBreaks(unexpected) + "]"));
    ExpectProgressKept(events);
    const auto process =
        std::find_if(events.begin(), events.end(), [](const DialogEvent& event) { return event.kind == kLogProcess; });
    const uint32_t noBoxes = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
    char mode[32] = "not recorded";
    if (process != events.end()) snprintf(mode, sizeof mode, "0x%X", static_cast<unsigned>(process->errorMode));
    Check(process != events.end() && (process->errorMode & noBoxes) == noBoxes,
          std::string("the updater's error mode shows no system error boxes (") + mode + ")");
  }

  // What the log shows of every apply: while the box shows the progress,
  // both buttons stay disabled; its figure never goes back until a question
  // or the outcome replaces it; a success notice follows a line at 100 %,
  // and a failure notice follows progress that never reached 100 %.
  void ExpectProgressKept(const std::vector<DialogEvent>& events) {
    bool inProgress = false, buttonOn = false, wentBack = false;
    int stretches = 0, figure = -1, successes = 0, successesAt100 = 0, failures = 0, failuresBelow100 = 0;
    for (const DialogEvent& event : events) {
      if (event.kind == kLogButton && inProgress && event.enabled) buttonOn = true;
      if (event.kind != kLogText) continue;
      // A text is written before its prompt sets the buttons: the first text
      // after the progress still finds both disabled.
      if (inProgress && (event.okEnabled || event.cancelEnabled)) buttonOn = true;
      if (IsProgressText(event.text)) {
        if (!inProgress) {
          figure = -1;
          ++stretches;
        }
        inProgress = true;
        const int now = ProgressFigure(event.text);
        wentBack = wentBack || (now >= 0 && now < figure);
        figure = std::max(figure, now);
        continue;
      }
      if (!inProgress) continue;
      inProgress = false;
      if (event.text == kSucceeded) {
        ++successes;
        if (figure == 100) ++successesAt100;
      } else if (event.text.compare(0, kFailed.size(), kFailed) == 0) {
        ++failures;
        if (figure < 100) ++failuresBelow100;
      }
    }
    if (stretches == 0) return;  // no apply began
    Check(!buttonOn, "both buttons disabled whenever the box showed the progress");
    Check(!wentBack, "the progress figure never went back");
    Check(successesAt100 == successes, std::to_string(successesAt100) + " of " + std::to_string(successes) +
                                           " updates showed 100 % before their success notice");
    Check(failuresBelow100 == failures, std::to_string(failuresBelow100) + " of " + std::to_string(failures) +
                                            " failed updates showed no 100 % before their notice");
  }

  void ExpectFolder(const wchar_t* row, const std::wstring& expected, const std::string& what) {
    std::string difference;
    const bool same = TreesEqual(Install(row), expected, &difference);
    Check(same, what + (same ? "" : ": " + difference));
  }
  void ExpectUpdated(const wchar_t* row) {
    ExpectFolder(row, Fixture(std::wstring(L"expected\\") + row), "installation " + Narrow(row) + " updated");
  }
  void ExpectUntouched(const wchar_t* row) {
    ExpectFolder(row, Fixture(std::wstring(L"install\\") + row), "installation " + Narrow(row) + " untouched");
  }

  // The close box while Cancel is disabled (a notice, or the update at
  // work) does nothing: the dialog still `shows` what it showed, and the
  // updater runs on. The platforms differ on the way, and each is checked as
  // what it is: Windows refuses the close box, so no command reaches the
  // dialog; Wine turns it into a Cancel command, which the updater ignores.
  void ExpectCloseBoxIgnored(const std::function<bool(const DialogState&)>& shows, const std::string& label) {
    bool handled = false;
    const std::vector<int> commands = PressAndSettle([this] { PressCloseBox(updater_.dialog); }, &handled);
    const long cancels = std::count(commands.begin(), commands.end(), IDCANCEL);
    if (UnderWine()) {
      Check(handled && commands.size() == static_cast<size_t>(cancels) && cancels <= 1,
            label + ": Wine turns the close box into Cancel (" + std::to_string(cancels) + " Cancel commands)");
    } else {
      Check(handled && commands.empty(), label + ": the close box is refused, no command reaches the dialog");
    }
    ExpectStill(shows, label + ": the updater ignores the close box");
  }

  // A press of the disabled Cancel button does nothing (whatever command the
  // platform's button sends for it).
  void ExpectDisabledCancelIgnored(const std::function<bool(const DialogState&)>& shows, const std::string& label) {
    bool handled = false;
    const std::vector<int> commands = PressAndSettle([this] { PressButton(updater_.dialog, IDCANCEL); }, &handled);
    Check(handled,
          label + ": pressed and handled (" + std::to_string(commands.size()) + " commands reached the dialog)");
    ExpectStill(shows, label + ": the updater ignores it");
  }

  void ExpectCloseBoxIgnoredDuringNotice(const std::string& noticeText) {
    ExpectCloseBoxIgnored(
        [&noticeText](const DialogState& state) {
          return state.text == noticeText && state.okEnabled && !state.cancelEnabled;
        },
        "the close box during a notice");
  }

  // Waits for a text that `matches` (progress has no fixed text, a held
  // file's line depends on the platform), the buttons as given; a failed
  // check names what was seen. `shown` (may be null) receives the text.
  bool ExpectText(const std::function<bool(const std::string&)>& matches, bool okEnabled, bool cancelEnabled,
                  const std::string& label, DWORD extraMs = 0, std::string* shown = nullptr) {
    DialogState seen;
    const bool ok = WaitForDialogMatch(
        updater_.dialog,
        [&](const DialogState& state) {
          return matches(state.text) && state.okEnabled == okEnabled && state.cancelEnabled == cancelEnabled;
        },
        UiTimeoutMs() + extraMs, &seen);
    if (shown != nullptr) *shown = seen.text;
    Check(ok, ok ? label : label + " (seen " + Describe(seen) + ")");
    return ok;
  }

  // Answers `state` (a prompt that must be showing) with button `id`.
  bool Answer(const DialogState& state, const std::string& label, int id, DWORD extraMs = 0) {
    if (!Expect(state, label, extraMs)) return false;
    PressButton(updater_.dialog, id);
    return true;
  }

  // Ends the updater at once, as a power cut or the task manager would.
  void Kill() {
    log_.Detach();
    if (updater_.info.hProcess == nullptr) return;
    TerminateProcess(updater_.info.hProcess, 9);
    WaitForSingleObject(updater_.info.hProcess, UiTimeoutMs());
    CloseHandle(updater_.info.hThread);
    CloseHandle(updater_.info.hProcess);
    updater_ = UpdaterProcess();
  }

  // The number of threads that the updater runs now.
  int UpdaterThreads() const {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
      if (entry.th32OwnerProcessID == processId()) ++count;
    }
    return count;
  }

  // The file dialog: types `path` and opens it (or cancels when `path` is
  // empty).
  bool UseFileDialog(const std::wstring& path, const std::string& label) {
    HWND fileDialog = WaitForFileDialog(processId(), updater_.dialog);
    Check(fileDialog != nullptr, "the open-file dialog appears (" + label + ")");
    if (fileDialog == nullptr) return false;
    if (path.empty()) {
      CancelFileDialog(fileDialog);
    } else {
      OpenFileInDialog(fileDialog, path);
    }
    const bool gone = WaitForWindowGone(fileDialog);
    Check(gone, "the open-file dialog closes (" + label + ")");
    return gone;
  }

  void Stop() {
    log_.Detach();
    if (updater_.info.hProcess != nullptr) {
      DWORD exitCode;
      WaitForExit(&updater_, &exitCode);
    }
    RemoveAllAppPaths();
  }

 private:
  // Presses (`press`) and waits until the updater has handled everything
  // that the press posted to it (`handled`); the ids of the commands that
  // reached the dialog meanwhile.
  std::vector<int> PressAndSettle(const std::function<void()>& press, bool* handled) {
    const size_t from = log_.Read().size();
    press();
    *handled = log_.Fence();
    const std::vector<DialogEvent> events = log_.Read();
    std::vector<int> commands;
    for (size_t i = from; i < events.size(); ++i) {
      if (events[i].kind == kLogCommand) commands.push_back(events[i].id);
    }
    return commands;
  }

  // The updater runs and its dialog `shows` what it should.
  void ExpectStill(const std::function<bool(const DialogState&)>& shows, const std::string& label) {
    const DialogState seen = ReadDialogState(updater_.dialog);
    Check(Running() && shows(seen), label + " (seen " + Describe(seen) + ")");
  }

  std::wstring name_, work_, updaterExe_, shots_, root_, exe_, updaterFolderName_ = L"updater";
  UpdaterProcess updater_;
  DialogLog log_;
  int starts_ = 0;
  int failures_ = 0;
};

// Opens `path` as a running game holds its files: shared for reading only,
// so that no other program can move, replace or remove it.
UniqueHandle HoldAsTheGame(const std::wstring& path) {
  return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

// korvane_scanner.exe (scanner.cc) watching a folder: it holds every new or
// changed file for `holdMs` after its size last changed, sharing reading and
// writing but not deletion, as on-access virus scanners do.
class Scanner {
 public:
  Scanner(Scenario& s, const std::wstring& folder, DWORD holdMs) {
    const std::wstring events = L"KorvaneScanner" + std::to_wstring(GetCurrentProcessId());
    ready_.reset(CreateEventW(nullptr, TRUE, FALSE, (events + L"Ready").c_str()));
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, (events + L"Stop").c_str()));
    log_ = s.root() + L"\\scanner.log";
    const std::wstring exe = DriverFolder() + L"\\korvane_scanner.exe";
    std::wstring line =
        L"\"" + exe + L"\" \"" + folder + L"\" " + std::to_wstring(holdMs) + L" " + events + L" \"" + log_ + L"\"";
    std::vector<wchar_t> mutableLine(line.begin(), line.end());
    mutableLine.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    const bool started = ready_ != nullptr && stop_ != nullptr &&
                         CreateProcessW(exe.c_str(), mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        &startup, &process_);
    const bool looked = started && WaitForSingleObject(ready_.get(), UiTimeoutMs()) == WAIT_OBJECT_0;
    s.Check(looked,
            "the scanner watches the installations, holding what changes for " + std::to_string(holdMs) + " ms");
  }
  ~Scanner() { Stop(); }

  // Ends the scanner (it lets go of everything) and prints what it held. The
  // number of holds, or -1 when it did not run.
  int Stop() {
    if (process_.hProcess == nullptr) return holds_;
    SetEvent(stop_.get());
    DWORD exitCode = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process_.hProcess, UiTimeoutMs()) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, -1);
    GetExitCodeProcess(process_.hProcess, &exitCode);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
    process_ = {};
    holds_ = static_cast<int>(exitCode);
    if (FILE* log = _wfopen(log_.c_str(), L"r")) {
      char line[512];
      while (fgets(line, sizeof line, log) != nullptr) {
        text_ += line;
        printf("  scanner: %s", line);
      }
      fclose(log);
    }
    return holds_;
  }
  // What the scanner logged: one line per hold, "held NAME for N ms".
  const std::string& log() const { return text_; }

 private:
  UniqueHandle ready_, stop_;
  PROCESS_INFORMATION process_ = {};
  std::wstring log_;
  std::string text_;
  int holds_ = -1;
};

// Only the greeting, then the end.
void NoPackage(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {}) || !s.Start()) return;
  if (!s.Expect(Notice(kGreeting), "greeting: notice, OK enabled, Cancel disabled")) return;
  wchar_t caption[64] = {}, ok[16] = {}, cancel[16] = {};
  GetWindowTextW(s.dialog(), caption, 64);
  GetWindowTextW(GetDlgItem(s.dialog(), IDOK), ok, 16);
  GetWindowTextW(GetDlgItem(s.dialog(), IDCANCEL), cancel, 16);
  s.Check(wcscmp(caption, L"Korvaneアップデート") == 0 && wcscmp(ok, L"OK") == 0 && wcscmp(cancel, L"ｷｬﾝｾﾙ") == 0,
          "caption and button texts");
  s.Screenshot(L"greeting.png");
  s.ExpectCloseBoxIgnoredDuringNotice(kGreeting);
  PressButton(s.dialog(), IDOK);
  s.ExpectQuietExit(kGreeting);
}

// Packages for rows 1 and 3, both installations found in the registry. Row 2
// has an App Paths key but no package: skipped without a word.
void RegistryRowsOneAndThree(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}, {L"updc.dat", L"updc.dat"}})) return;
  s.Check(s.Register(L"A") && s.Register(L"B") && s.Register(L"C"), "App Paths keys set");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  const DialogState confirmA = s.Confirm(L"A");
  if (!s.Expect(confirmA, "row 1 found in the registry: question with the folder as stored")) return;
  s.Screenshot(L"confirmation.png");
  PressButton(s.dialog(), IDOK);
  if (!s.Answer(Notice(kSucceeded), "row 1 updated: success notice", IDOK)) return;
  if (!s.Answer(s.Confirm(L"C"), "row 2 skipped, row 3 found", IDOK)) return;
  if (!s.Answer(Notice(kSucceeded), "row 3 updated: success notice", IDOK)) return;
  s.ExpectQuietExit(kSucceeded);
  s.ExpectUpdated(L"A");
  s.ExpectUntouched(L"B");
  s.ExpectUpdated(L"C");
}

// No App Paths key: the not-found notice with the system's description, then
// the file dialog until a file of the right name is picked.
void BrowseForInstallation(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}})) return;
  const std::wstring folder = s.Install(L"A");
  s.Check(WriteSmallFile(folder + L"\\koRvaneA.Exe", "MZ") && WriteSmallFile(folder + L"\\Other.exe", "MZ") &&
              WriteSmallFile(folder + L"\\ソKorvaneA.exe", "MZ"),
          "stand-in executables written");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  const DialogState notFound = Notice(kNotFoundNotice + SystemText(ERROR_FILE_NOT_FOUND));
  if (!s.Answer(notFound, "no key: code-4 notice with the system's description", IDOK)) return;
  // Wrong names: another file, and one whose first character's second byte is
  // 0x5C, so that a search for the last backslash that is not double-byte
  // aware would see KorvaneA.exe.
  for (const wchar_t* wrong : {L"Other.exe", L"ソKorvaneA.exe"}) {
    const std::string label = "wrong file " + Narrow(wrong);
    if (!s.UseFileDialog(folder + L"\\" + wrong, label)) return;
    if (!s.Answer(notFound, label + ": the notice again", IDOK)) return;
  }
  if (!s.UseFileDialog(folder + L"\\koRvaneA.Exe", "right name in another case")) return;
  const DialogState confirm = Question(Confirmation("Korvane A", s.InstallSjis(L"A") + "\\"));
  if (!s.Answer(confirm, "accepted: the folder with its trailing backslash", IDOK)) return;
  if (!s.Answer(Notice(kSucceeded), "updated: success notice", IDOK)) return;
  s.ExpectQuietExit(kSucceeded);
  s.ExpectUpdated(L"A");
}

// The file dialog cancelled: the not-found notice and the end; row 3, found in
// the registry, is not looked at.
void BrowseCancelled(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}, {L"updc.dat", L"updc.dat"}})) return;
  s.Check(s.Register(L"C"), "App Paths key of row 3 set");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  if (!s.Answer(Notice(kNotFoundNotice + SystemText(ERROR_FILE_NOT_FOUND)), "code-4 notice", IDOK)) return;
  if (!s.UseFileDialog(L"", "cancelled")) return;
  if (!s.Answer(Notice(NotFound("Korvane A")), "not-found notice for row 1", IDOK)) return;
  s.ExpectQuietExit(NotFound("Korvane A"));
  s.ExpectUntouched(L"A");
  s.ExpectUntouched(L"C");
}

// Cancel, or the close box, at the first confirmation.
void CancelAtConfirmation(Scenario& s, bool closeBox) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}, {L"updc.dat", L"updc.dat"}})) return;
  s.Check(s.Register(L"A") && s.Register(L"C"), "App Paths keys set");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  if (!s.Expect(s.Confirm(L"A"), "row 1 question")) return;
  if (closeBox) {
    PressCloseBox(s.dialog());
  } else {
    PressButton(s.dialog(), IDCANCEL);
  }
  if (!s.Expect(Notice(kCancelled), "cancelled notice")) return;
  s.ExpectCloseBoxIgnoredDuringNotice(kCancelled);
  PressButton(s.dialog(), IDOK);
  s.ExpectQuietExit(kCancelled);
  s.ExpectUntouched(L"A");
  s.ExpectUntouched(L"C");
}

// Row 1's package cannot be applied: the failure notice with its reason, row
// 1's installation untouched, row 2 still updated. `damaged`: a damaged package
// as upda.dat; otherwise a folder under that name.
void RowOneFails(Scenario& s, bool damaged) {
  std::vector<std::pair<std::wstring, std::wstring>> packages = {{L"updb.dat", L"updb.dat"}};
  if (damaged) packages.insert(packages.begin(), {L"damaged.dat", L"upda.dat"});
  if (!s.Prepare(L"KorvaneUpdate.exe", packages)) return;
  if (!damaged) {
    s.Check(CreateDirectoryW((s.UpdaterFolder() + L"\\upda.dat").c_str(), nullptr), "folder upda.dat made");
  }
  s.Check(s.Register(L"A") && s.Register(L"B"), "App Paths keys set");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  if (!s.Answer(s.Confirm(L"A"), "row 1 question", IDOK)) return;
  const std::string reason = damaged ? "upda.dat: 更新ファイルが壊れています。展開できませんでした。"
                                     : "upda.dat: 更新ファイルではなくフォルダです。";
  if (!s.Expect(Notice(FailureNotice(reason)), "failure notice with the reason")) return;
  if (damaged) s.Screenshot(L"failure.png");
  PressButton(s.dialog(), IDOK);
  if (!s.Answer(s.Confirm(L"B"), "row 2 question", IDOK)) return;
  if (!s.Answer(Notice(kSucceeded), "row 2 updated", IDOK)) return;
  s.ExpectQuietExit(kSucceeded);
  s.ExpectUntouched(L"A");
  s.ExpectUpdated(L"B");
}

// Read-only targets, one per row; each row's own result is checked, and
// every row after a failing one is still processed. (A target held open by
// another program gets a question instead: see HeldFileQuestion.)
struct ReadOnlyTargetRow {
  const wchar_t* row;
  bool updatedBefore;     // the package ran once already: its backups exist
  const wchar_t* target;  // the file made read-only
  const wchar_t* backup;  // that command's backup
};

// Row A: a read-only target after an earlier run. Its rename aside fails (the
// backup is never replaced) and the new content, written beside it, does not
// replace it, as Windows refuses to replace read-only files (the updater
// keeps that rule also where the platform, as Wine, would): the failure
// notice names the file and everything stays as it was.
// Row C: a read-only target on a first run: a read-only file can be renamed,
// so it becomes the backup as it is and the update succeeds.
void ReadOnlyTarget(Scenario& s) {
  const ReadOnlyTargetRow rows[] = {
      {L"A", true, L"data\\div.bin", L"data\\div.bak"},
      {L"C", false, L"book.bin", L"book.bak"},
  };
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}, {L"updc.dat", L"updc.dat"}})) return;
  std::vector<DWORD> backupAttributes;
  bool ready = true;
  for (const ReadOnlyTargetRow& row : rows) {
    const std::wstring folder = s.Install(row.row), target = folder + L"\\" + row.target;
    if (row.updatedBefore) ready = ready && CopyTree(s.Fixture(std::wstring(L"expected\\") + row.row), folder);
    ready = ready && SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
    backupAttributes.push_back(GetFileAttributesW((folder + L"\\" + row.backup).c_str()));
    ready = ready && s.Register(row.row);
  }
  s.Check(ready, "earlier run, read-only targets, App Paths keys set");
  if (!ready || !s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  std::string lastNotice;
  for (const ReadOnlyTargetRow& row : rows) {
    const std::string label = "row " + Narrow(row.row) + " (" + Narrow(row.target) + " read-only" +
                              (row.updatedBefore ? ", updated before)" : ", first run)");
    if (!s.Answer(s.Confirm(row.row), label + ": question", IDOK)) return;
    lastNotice = row.updatedBefore ? FailureNotice(Narrow(row.target) + ": 新しいファイルに置き換えられませんでした。")
                                   : kSucceeded;
    if (!s.Answer(Notice(lastNotice), label + (row.updatedBefore ? ": failure notice with the reason" : ": updated"),
                  IDOK)) {
      return;
    }
  }
  s.ExpectQuietExit(lastNotice);
  // What support reads: the failing command, and the engine's detail.
  s.ExpectLog({"run with the dialog", ": data\\div.bin (backup data\\div.bak): FAILED\r\n",
               "outcome: FAILED (result -2, detail 14): the new data\\div.bin could not be put in place",
               "the installation is as it was before the update"});
  for (size_t i = 0; i < std::size(rows); ++i) {
    const ReadOnlyTargetRow& row = rows[i];
    const std::wstring folder = s.Install(row.row);
    const DWORD targetAttributes = GetFileAttributesW((folder + L"\\" + row.target).c_str());
    const DWORD backupNow = GetFileAttributesW((folder + L"\\" + row.backup).c_str());
    // The files and their content, so also that no *.kvtmp file is left.
    if (row.updatedBefore) {
      s.ExpectFolder(row.row, s.Fixture(std::wstring(L"expected\\") + row.row),
                     "installation " + Narrow(row.row) + " as before the run");
      s.Check(backupNow == backupAttributes[i], "row " + Narrow(row.row) + ": the backup's attributes unchanged");
      s.Check(targetAttributes != INVALID_FILE_ATTRIBUTES && (targetAttributes & FILE_ATTRIBUTE_READONLY) != 0,
              "row " + Narrow(row.row) + ": the target still read-only");
    } else {
      s.ExpectUpdated(row.row);
      s.Check(backupNow != INVALID_FILE_ATTRIBUTES && (backupNow & FILE_ATTRIBUTE_READONLY) != 0,
              "row " + Narrow(row.row) + ": the original, now the backup, is still read-only");
    }
    printf("  note row %s: %s has attributes 0x%lx after the run\n", Narrow(row.row).c_str(),
           Narrow(row.target).c_str(), targetAttributes);
  }
}

// Row B after an earlier run, its readme.txt read-only: the package fails at
// its last command, after its two books have been rewritten (from their
// backups), as readme.txt cannot be replaced. The whole package is undone and
// the notice says so; rows A and C are updated.
void RowTwoFailsAtItsLastCommand(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe",
                 {{L"upda.dat", L"upda.dat"}, {L"updb.dat", L"updb.dat"}, {L"updc.dat", L"updc.dat"}})) {
    return;
  }
  s.Check(CopyTree(s.Fixture(L"expected\\B"), s.Install(L"B")) &&
              SetFileAttributesW((s.Install(L"B") + L"\\readme.txt").c_str(), FILE_ATTRIBUTE_READONLY) &&
              s.Register(L"A") && s.Register(L"B") && s.Register(L"C"),
          "row B updated before, its readme.txt read-only; App Paths keys set");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  if (!s.Answer(s.Confirm(L"A"), "row 1 question", IDOK)) return;
  if (!s.Answer(Notice(kSucceeded), "row 1 updated", IDOK)) return;
  if (!s.Answer(s.Confirm(L"B"), "row 2 question", IDOK)) return;
  const std::string notice = FailureNotice("readme.txt: 新しいファイルに置き換えられませんでした。");
  if (!s.Expect(Notice(notice), "failure notice: the reason, and the installation as before")) return;
  s.Screenshot(L"undone.png");
  PressButton(s.dialog(), IDOK);
  if (!s.Answer(s.Confirm(L"C"), "row 3 question", IDOK)) return;
  if (!s.Answer(Notice(kSucceeded), "row 3 updated", IDOK)) return;
  s.ExpectQuietExit(kSucceeded);
  s.ExpectUpdated(L"A");
  s.ExpectFolder(L"B", s.Fixture(L"expected\\B"), "installation B as before the run");
  s.ExpectUpdated(L"C");
}

// How many progress lines in the log, from record `from` on, said that the
// run waits for a file (each change of the line counted once).
int WaitingLines(Scenario& s, size_t from) {
  int waiting = 0;
  std::string last;
  const std::vector<DialogEvent> events = s.log().Read();
  for (size_t i = from; i < events.size(); ++i) {
    const std::string& text = events[i].text;
    if (events[i].kind != kLogText || text == last) continue;
    last = text;
    if (!IsProgressText(text) || text.find(kWaiting) == std::string::npos) continue;
    ++waiting;
    printf("  seen: [%s]\n", ToUtf8(EscapeLineBreaks(text.substr(kProgress.size()))).c_str());
  }
  return waiting;
}

// A virus scanner holds every new or changed file of the installations for
// 400 ms after its size last changed, sharing reading and writing but not
// deletion, while row A's package (a single book, a divided book and a text
// file) applies on a first run and row B's on a second run (its backups
// there, its targets kept aside until the run is final). Each operation that
// finds its file held waits: the updates succeed, the progress line says
// what it waits for, and the folders are byte for byte those of an
// undisturbed run.
void ScannerHoldsNewFiles(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}, {L"updb.dat", L"updb.dat"}})) return;
  s.Check(CopyTree(s.Fixture(L"expected\\B"), s.Install(L"B")) && s.Register(L"A") && s.Register(L"B"),
          "row B updated before; App Paths keys set");
  Scanner scanner(s, s.root() + L"\\install", 400);
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  int waiting = 0;
  for (const wchar_t* row : {L"A", L"B"}) {
    const std::string label = std::string("row ") + Narrow(row);
    const size_t from = s.log().Read().size();
    if (!s.Answer(s.Confirm(row), label + " question", IDOK)) return;
    if (!s.Answer(Notice(kSucceeded), label + " updated while the scanner holds its files", IDOK, 4 * UiTimeoutMs())) {
      return;
    }
    waiting += WaitingLines(s, from);
  }
  s.ExpectQuietExit(kSucceeded);
  const int holds = scanner.Stop();
  s.Check(holds > 0 && scanner.log().find(".kvtmp for") != std::string::npos,
          "the scanner held files, new content among them (" + std::to_string(holds) + " holds)");
  s.Check(waiting > 0,
          "the progress line said which file the run waited for (" + std::to_string(waiting) + " such lines seen)");
  s.ExpectUpdated(L"A");
  s.ExpectUpdated(L"B");
}

// Overwrites 200 bytes near the end of `path` (inside the last block of a
// book): its last section no longer uncompresses.
bool DamageTail(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size = {};
  if (file.get() == INVALID_HANDLE_VALUE || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 4096) return false;
  LARGE_INTEGER at = {};
  at.QuadPart = size.QuadPart - 400;
  const std::string junk(200, '\xFF');
  DWORD written = 0;
  return SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) &&
         WriteFile(file.get(), junk.data(), static_cast<DWORD>(junk.size()), &written, nullptr) &&
         written == junk.size();
}

// Packages that fail at their last command while the scanner holds every new
// or changed file, also while the run is undone. Row B, after an earlier run,
// its readme.txt read-only: the books are rewritten from their backups, then
// readme.txt cannot be replaced. Row D: readme.txt is written, then the large
// divided book, whose last section in the installation is damaged: the run
// fails after about 64 MB of new book, which the scanner holds as it grows,
// so that undoing the run waits for it. Each notice says that the
// installation is as before, and it is, byte for byte.
void ScannerAndAFailingPackage(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"updb.dat", L"updb.dat"}, {L"raw_then_large.dat", L"updd.dat"}})) return;
  const std::wstring readme = s.Install(L"B") + L"\\readme.txt", referenceD = s.root() + L"\\reference_D";
  s.Check(CopyTree(s.Fixture(L"expected\\B"), s.Install(L"B")) &&
              SetFileAttributesW(readme.c_str(), FILE_ATTRIBUTE_READONLY) &&
              CopyTree(s.Fixture(L"large_then_raw_install"), s.Install(L"D")) &&
              DamageTail(s.Install(L"D") + L"\\data\\div.bin") && CopyTree(s.Install(L"D"), referenceD) &&
              s.Register(L"B") && s.Register(L"D"),
          "row B updated before, its readme.txt read-only; row D's large book damaged at its end; App Paths keys set");
  Scanner scanner(s, s.root() + L"\\install", 400);
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  const struct {
    const wchar_t* row;
    std::string reason;
  } rows[] = {
      {L"B", "readme.txt: 新しいファイルに置き換えられませんでした。"},
      {L"D", "data\\div.bin: インストールされている data\\div.bak が壊れています。"},
  };
  std::string notice;
  for (const auto& row : rows) {
    const std::string label = "row " + Narrow(row.row);
    const size_t from = s.log().Read().size();
    if (!s.Answer(s.Confirm(row.row), label + " question", IDOK)) return;
    notice = FailureNotice(row.reason);
    if (!s.Answer(Notice(notice), label + ": failure notice, the installation as before", IDOK, 4 * UiTimeoutMs())) {
      return;
    }
    WaitingLines(s, from);
  }
  s.ExpectQuietExit(notice);
  const int holds = scanner.Stop();
  s.Check(holds > 0 && scanner.log().find("D\\data\\div.bin.kvtmp for") != std::string::npos,
          "the scanner held files, row D's growing new book among them (" + std::to_string(holds) + " holds)");
  s.ExpectFolder(L"B", s.Fixture(L"expected\\B"), "installation B as before the run");
  const DWORD attributes = GetFileAttributesW(readme.c_str());
  s.Check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0,
          "readme.txt still read-only");
  s.ExpectFolder(L"D", referenceD, "installation D as before the run");
}

// The game still holds a file that the package changes, as a running game
// holds its books (shared for reading only). Row A: book.bin is held; the run
// waits for it before its first change, the progress line saying so, and
// after the wait the player is asked; the game lets go, the player presses
// OK and the update completes. Row B: data\div.bin is held; the player
// presses Cancel: the notice names the file and says that the installation is
// as before, and it is.
void HeldFileQuestion(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}, {L"updb.dat", L"updb.dat"}})) return;
  UniqueHandle book = HoldAsTheGame(s.Install(L"A") + L"\\book.bin");
  UniqueHandle divided = HoldAsTheGame(s.Install(L"B") + L"\\data\\div.bin");
  s.Check(book.get() != INVALID_HANDLE_VALUE && divided.get() != INVALID_HANDLE_VALUE && s.Register(L"A") &&
              s.Register(L"B"),
          "the game holds A's book.bin and B's data\\div.bin; App Paths keys set");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;

  if (!s.Answer(s.Confirm(L"A"), "row 1 question", IDOK)) return;
  const auto waitsForTheBook = [](const DialogState& state) {
    return IsProgressLine(state.text, kWaiting + "book.bin") && !state.okEnabled && !state.cancelEnabled;
  };
  if (!s.ExpectText([](const std::string& text) { return IsProgressLine(text, kWaiting + "book.bin"); }, false, false,
                    "row 1: the progress line says that the run waits for book.bin")) {
    return;
  }
  const DWORD waitingSeen = GetTickCount();
  // While the run waits, the close box and Cancel do nothing: the update goes
  // on, and the question that follows waits for its own answer.
  s.ExpectCloseBoxIgnored(waitsForTheBook, "row 1: the close box while the run waits");
  s.ExpectDisabledCancelIgnored(waitsForTheBook, "row 1: Cancel while the run waits");
  if (!s.ExpectText(HeldQuestion("book.bin", kCancelChangesNothing), true, true,
                    "row 1: after the wait, the question names the file (and on Windows the program that holds it); "
                    "OK and Cancel enabled",
                    kHoldBoundMs)) {
    return;
  }
  // The engine waits out its bound before it asks: the question comes no
  // sooner than the bound after the line that said so (less the time that
  // seeing that line may have taken).
  const DWORD asked = GetTickCount() - waitingSeen;
  s.Check(asked >= kHoldBoundMs - 1000, "row 1: the question came " + std::to_string(asked) +
                                            " ms after the waiting line, not before the wait's bound");
  s.Screenshot(L"held_file.png");
  book.reset();  // the game ends
  PressButton(s.dialog(), IDOK);
  if (!s.Answer(Notice(kSucceeded), "row 1: OK once the game let go: updated", IDOK)) return;

  if (!s.Answer(s.Confirm(L"B"), "row 2 question", IDOK)) return;
  if (!s.ExpectText(HeldQuestion("data\\div.bin", kCancelChangesNothing), true, true,
                    "row 2: the question about data\\div.bin", kHoldBoundMs)) {
    return;
  }
  PressButton(s.dialog(), IDCANCEL);
  std::string notice;
  if (!s.ExpectText(HeldFailureNotice("data\\div.bin"), true, false,
                    "row 2: Cancel: the file named, the installation as before", 0, &notice)) {
    return;
  }
  PressButton(s.dialog(), IDOK);
  s.ExpectQuietExit(notice);
  divided.reset();
  s.ExpectUpdated(L"A");
  s.ExpectUntouched(L"B");
  // The waits as support reads them: each file, how long, what the player
  // answered, and the outcome.
  s.ExpectLog({"  waited ", " s for book.bin, held by ", "  the player chose to wait again\r\n",
               " s for data\\div.bin, held by ", "  the run gives up on the held file\r\n",
               "  outcome: FAILED (result -2, detail "});
}

// The game takes readme.txt in the middle of a run, while the package's first
// command (a divided book of about 64 MB of image) is written: the last
// command finds it held, the progress line says so, and after the wait the
// player is asked, with what Cancel does now that files have changed. Row D:
// Cancel undoes the run, and the notice says that the installation is as
// before. Row E: the game lets go, OK takes the step again, and the update
// completes.
void HeldFileMidRun(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"large_then_raw.dat", L"updd.dat"}, {L"large_then_raw.dat", L"upde.dat"}})) {
    return;
  }
  const std::wstring before = s.Fixture(L"large_then_raw_install");
  s.Check(
      CopyTree(before, s.Install(L"D")) && CopyTree(before, s.Install(L"E")) && s.Register(L"D") && s.Register(L"E"),
      "two installations of the large book with a readme.txt; App Paths keys set");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  const struct {
    const wchar_t* row;
    bool cancel;
  } rows[] = {{L"D", true}, {L"E", false}};
  for (const auto& row : rows) {
    const std::string label = "row " + Narrow(row.row);
    if (!s.Answer(s.Confirm(row.row), label + " question", IDOK)) return;
    // The run's checks are over once the first command reports.
    if (!s.ExpectText([](const std::string& text) { return IsProgressLine(text, "data\\div.bin"); }, false, false,
                      label + ": the progress line names data\\div.bin")) {
      return;
    }
    UniqueHandle readme = HoldAsTheGame(s.Install(row.row) + L"\\readme.txt");
    s.Check(readme.get() != INVALID_HANDLE_VALUE, label + ": the game takes readme.txt in the middle of the run");
    s.ExpectText([](const std::string& text) { return IsProgressLine(text, kWaiting + "readme.txt"); }, false, false,
                 label + ": the progress line says that the run waits for readme.txt", 4 * UiTimeoutMs());
    if (!s.ExpectText(HeldQuestion("readme.txt", kCancelUndoes), true, true,
                      label + ": the question says that Cancel puts the installation back", kHoldBoundMs)) {
      return;
    }
    if (row.cancel) {
      s.Screenshot(L"held_file_mid_run.png");
      PressButton(s.dialog(), IDCANCEL);
      if (!s.ExpectText(HeldFailureNotice("readme.txt"), true, false, label + ": Cancel: undone, the notice says so",
                        UiTimeoutMs())) {
        return;
      }
      PressButton(s.dialog(), IDOK);
    } else {
      readme.reset();
      PressButton(s.dialog(), IDOK);
      if (!s.Answer(Notice(kSucceeded), label + ": updated", IDOK, UiTimeoutMs())) return;
    }
  }
  s.ExpectQuietExit(kSucceeded);
  s.ExpectFolder(L"D", before, "installation D as before the run");
  s.ExpectFolder(L"E", s.Fixture(L"expected\\large_then_raw"), "installation E updated");
}

// Starts the updater beside row D's package of the large divided book, with
// that installation registered, and answers the greeting.
bool StartOnLargeBook(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"large.dat", L"updd.dat"}})) return false;
  s.Check(CopyTree(s.Fixture(L"large\\install"), s.Install(L"D")) && s.Register(L"D"),
          "the large installation and its App Paths key");
  return s.Start() && s.Answer(Notice(kGreeting), "greeting", IDOK);
}

// Starts the updater again (`start` names the start in the checks) and
// answers the greeting and the question about row D.
bool StartOnRowDAgain(Scenario& s, const std::string& start) {
  return s.Start() && s.Answer(Notice(kGreeting), start + ": greeting", IDOK) &&
         s.Answer(s.Confirm(L"D"), start + ": row 4 question", IDOK);
}

// Starts again on row D, which the run puts back (where an earlier run left
// its journal) and updates; installation D then holds `expected`.
void StartAgainAndUpdate(Scenario& s, const std::string& start, const std::wstring& expected) {
  if (!StartOnRowDAgain(s, start)) return;
  if (!s.Answer(Notice(kSucceeded), start + ": put back, then updated", IDOK, 4 * UiTimeoutMs())) return;
  s.ExpectQuietExit(kSucceeded);
  s.ExpectFolder(L"D", expected, "installation D as after one uninterrupted run");
}

// Kills the updater once it has written 10 % or more of row D's large book.
// The figure it reached, or -1 when it never got there.
int KillWhileTheLargeBookIsWritten(Scenario& s) {
  int percent = -1;
  const bool working = s.ExpectText(
      [&percent](const std::string& text) {
        return IsProgressLine(text, "data\\div.bin") && (percent = ProgressFigure(text)) >= 10;
      },
      false, false, "the large book is being written (10 % or more)", 4 * UiTimeoutMs());
  if (!working) return -1;
  s.Kill();
  return percent;
}

// Whether installation D holds an update journal.
bool HoldsJournal(Scenario& s) {
  return GetFileAttributesW((s.Install(L"D") + L"\\korvane-update.kvjournal").c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A second start after the updater was killed in the middle of a run (while
// it wrote the large divided book): the killed run left its journal, and the
// next run puts the folder back before it applies the package, which then
// gives exactly the files of an uninterrupted run.
void KilledThenStartedAgain(Scenario& s) {
  if (!StartOnLargeBook(s)) return;
  if (!s.Answer(s.Confirm(L"D"), "row 4 question", IDOK)) return;
  const int percent = KillWhileTheLargeBookIsWritten(s);
  if (percent < 0) return;
  printf("  note: killed at %d %%\n", percent);
  s.Check(HoldsJournal(s), "the killed run left its journal");
  s.Check(GetFileAttributesW((s.Install(L"D") + L"\\data\\div.bin.kvtmp").c_str()) != INVALID_FILE_ATTRIBUTES,
          "the kill landed while the new book was written: its temporary file is there");
  StartAgainAndUpdate(s, "second start", s.Fixture(L"expected\\large"));
}

// The game holds a file that an undo must put back. The game takes readme.txt
// in the middle of the run, then, once the player is asked about it, the
// backup data\\div.bak too: Cancel undoes the run, the undo meets the held
// backup, and the second question says that Cancel now leaves the rest to the
// next start. Cancel again: the notice names data\\div.bin as not put back,
// and the journal stays. The game lets go: the next start puts the folder
// back and applies the package.
void HeldDuringTheUndo(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"large_then_raw.dat", L"updd.dat"}})) return;
  const std::wstring before = s.Fixture(L"large_then_raw_install");
  s.Check(CopyTree(before, s.Install(L"D")) && s.Register(L"D"),
          "an installation of the large book with a readme.txt; its App Paths key set");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  if (!s.Answer(s.Confirm(L"D"), "row 4 question", IDOK)) return;
  if (!s.ExpectText([](const std::string& text) { return IsProgressLine(text, "data\\div.bin"); }, false, false,
                    "the progress line names data\\div.bin")) {
    return;
  }
  UniqueHandle readme = HoldAsTheGame(s.Install(L"D") + L"\\readme.txt");
  s.Check(readme.get() != INVALID_HANDLE_VALUE, "the game takes readme.txt in the middle of the run");
  if (!s.ExpectText(HeldQuestion("readme.txt", kCancelUndoes), true, true,
                    "the question about readme.txt says that Cancel puts the installation back",
                    4 * UiTimeoutMs() + kHoldBoundMs)) {
    return;
  }
  UniqueHandle backup = HoldAsTheGame(s.Install(L"D") + L"\\data\\div.bak");
  s.Check(backup.get() != INVALID_HANDLE_VALUE, "the game takes data\\div.bak too");
  PressButton(s.dialog(), IDCANCEL);
  if (!s.ExpectText(HeldQuestion("data\\div.bak", kCancelLeavesTheRest), true, true,
                    "the undo meets data\\div.bak held: the second question says what Cancel leaves now",
                    kHoldBoundMs)) {
    return;
  }
  s.Screenshot(L"held_during_the_undo.png");
  PressButton(s.dialog(), IDCANCEL);
  std::string notice;
  const auto notPutBack = [](const std::string& text) {
    return SaysInUse(text, kFailed + "\r\n", "readme.txt", "\r\n" + NotPutBack("data\\div.bin") + "\r\n" + kLogNotice);
  };
  if (!s.ExpectText(notPutBack, true, false, "Cancel again: the notice names data\\div.bin as not put back", 0,
                    &notice)) {
    return;
  }
  PressButton(s.dialog(), IDOK);
  s.ExpectQuietExit(notice);
  s.Check(HoldsJournal(s), "the journal stays for the next start");

  readme.reset();
  backup.reset();  // the game ends
  StartAgainAndUpdate(s, "second start", s.Fixture(L"expected\\large_then_raw"));
}

// The same without a window (/S): the game takes readme.txt once the run
// writes the large book, and data\\div.bak as soon as the run has moved the
// old book there. After the engine's wait for readme.txt the run fails, and
// its undo meets data\\div.bak held: after a second wait it stops, and the
// exit code 4 says that the folder is not as before (not 1, which says that
// it is); the journal stays. The game lets go: the next /S puts the folder
// back and applies the package, exit code 0.
void SilentHeldDuringTheUndo(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"large_then_raw.dat", L"updd.dat"}})) return;
  s.Check(CopyTree(s.Fixture(L"large_then_raw_install"), s.Install(L"D")) && s.Register(L"D"),
          "an installation of the large book with a readme.txt; its App Paths key set");
  const std::wstring data = s.Install(L"D") + L"\\data\\";
  const auto exists = [](const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  const auto held = [](const UniqueHandle& handle) {
    return handle.get() != nullptr && handle.get() != INVALID_HANDLE_VALUE;
  };
  UniqueHandle readme, backup;
  const auto takeTheFiles = [&]() {
    if (!held(readme) && (exists(data + L"div.bin.kvtmp") || exists(data + L"div.bak"))) {
      readme = HoldAsTheGame(s.Install(L"D") + L"\\readme.txt");
    }
    if (held(readme) && !held(backup)) backup = HoldAsTheGame(data + L"div.bak");
  };
  const int exitCode = s.RunWithoutWindow(L"/S", "/S while the game holds readme.txt, then data\\div.bak",
                                          3 * kHoldBoundMs, takeTheFiles);
  s.Check(held(readme) && held(backup), "the game took readme.txt in the middle of the run, then data\\div.bak");
  s.Check(exitCode == 4, "exit code 4: the folder is not as before (got " + std::to_string(exitCode) + ")");
  s.Check(HoldsJournal(s), "the journal stays for the next run");
  s.ExpectLog({"  the run gives up on the held file\r\n", "exit code 4\r\n"});

  readme.reset();
  backup.reset();  // the game ends
  const int again = s.RunWithoutWindow(L"/S", "/S again once the game has ended", 2 * kHoldBoundMs);
  s.Check(again == 0, "exit code 0 (got " + std::to_string(again) + ")");
  std::string difference;
  const bool same = TreesEqual(s.Install(L"D"), s.Fixture(L"expected\\large_then_raw"), &difference);
  s.Check(same, "installation D put back and updated, as after one run" + (same ? std::string() : ": " + difference));
}

// A killed run whose next start meets a held file while it puts the folder
// back: the question says that Cancel leaves the folder as the killed run left
// it, and the notice after Cancel agrees (the interrupted update could not be
// undone, data\\div.bin not put back). The game lets go: the start after it
// puts the folder back and applies the package.
void KilledThenHeldAtTheNextStart(Scenario& s) {
  if (!StartOnLargeBook(s)) return;
  if (!s.Answer(s.Confirm(L"D"), "row 4 question", IDOK)) return;
  if (KillWhileTheLargeBookIsWritten(s) < 0) return;
  UniqueHandle backup = HoldAsTheGame(s.Install(L"D") + L"\\data\\div.bak");
  s.Check(backup.get() != INVALID_HANDLE_VALUE, "after the kill, the game takes data\\div.bak");
  if (!StartOnRowDAgain(s, "second start")) return;
  if (!s.ExpectText(HeldQuestion("data\\div.bak", kCancelLeavesTheInterrupted), true, true,
                    "second start: putting the killed run back meets data\\div.bak held; the question says so",
                    kHoldBoundMs)) {
    return;
  }
  PressButton(s.dialog(), IDCANCEL);
  const std::string notice = kFailed + "\r\n前回中断された更新を元に戻せませんでした。\r\n" +
                             NotPutBack("data\\div.bin") + "\r\n" + kLogNotice;
  if (!s.Answer(Notice(notice), "second start: Cancel: the notice says what stays", IDOK)) return;
  s.ExpectQuietExit(notice);
  s.Check(HoldsJournal(s), "the journal stays");
  backup.reset();
  StartAgainAndUpdate(s, "third start", s.Fixture(L"expected\\large"));
}

// Names that end in a dot or a space, which Windows strips, so that they
// would name another file: the package's own file (readme.txt.), the
// engine's temporary name (book.bin.kvtmp.) and journal (with a space), a
// folder (data \div.bin), a backup that would be its target (readme.txt. for
// readme.txt). Each package first adds a file, then has the bad name: it is
// refused before the run changes anything (no file added), and the notice
// names it.
void TrailingDotsOrSpaces(Scenario& s) {
  const struct {
    const wchar_t* row;
    const wchar_t* source;   // the package in the fixtures
    const wchar_t* package;  // its name beside the updater
    const char* refused;
  } rows[] = {
      {L"A", L"names_a.dat", L"upda.dat", "readme.txt."},
      {L"B", L"names_b.dat", L"updb.dat", "book.bin.kvtmp."},
      {L"C", L"names_c.dat", L"updc.dat", "korvane-update.kvjournal "},
      {L"D", L"names_d.dat", L"updd.dat", "data \\div.bin"},
      {L"E", L"names_e.dat", L"upde.dat", "readme.txt."},
  };
  std::vector<std::pair<std::wstring, std::wstring>> packages;
  for (const auto& row : rows) packages.push_back({row.source, row.package});
  if (!s.Prepare(L"KorvaneUpdate.exe", packages)) return;
  bool ready =
      CopyTree(s.Fixture(L"install\\A"), s.Install(L"D")) && CopyTree(s.Fixture(L"install\\A"), s.Install(L"E"));
  for (const auto& row : rows) ready = ready && s.Register(row.row);
  s.Check(ready, "installations D and E as A; App Paths keys set");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  std::string notice;
  for (const auto& row : rows) {
    const std::string label = "row " + Narrow(row.row) + " (" + row.refused + ")";
    if (!s.Answer(s.Confirm(row.row), label + ": question", IDOK)) return;
    notice = FailureNotice(Narrow(row.package) + ": 更新データのファイル名 " + row.refused +
                           " の末尾がピリオドか空白です。");
    if (!s.Answer(Notice(notice), label + ": refused, the installation as before", IDOK)) return;
  }
  s.ExpectQuietExit(notice);
  for (const auto& row : rows) {
    const wchar_t* source = row.row[0] == L'D' || row.row[0] == L'E' ? L"A" : row.row;
    s.ExpectFolder(row.row, s.Fixture(std::wstring(L"install\\") + source),
                   "installation " + Narrow(row.row) + " untouched (nothing added)");
  }
}

// An installation folder deep enough that the package's target fits the
// system's path limit (MAX_PATH, 260 characters) but its temporary name
// (target + ".kvtmp") does not: the engine refuses the package before its
// first change (readme.txt, its first command's target, stays as it is), and
// the notice says that the path is too long.
void LongPath(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"long_name.dat", L"upda.dat"}})) return;
  std::string longName;
  {
    FILE* file = _wfopen(s.Fixture(L"packages\\long_name.txt").c_str(), L"rb");
    char name[256] = {};
    if (file != nullptr) {
      longName = std::string(name, fread(name, 1, sizeof name - 1, file));
      fclose(file);
    }
  }
  // 216 characters of folder: the target takes 216 + 1 + 40 = 257, its
  // temporary name 263, the journal's path 241.
  constexpr size_t kDepth = 216;
  std::wstring deep = s.root() + L"\\deep";
  bool ready = longName.size() == 40 && deep.size() + 2 < kDepth && CreateDirectoryW(deep.c_str(), nullptr);
  while (ready && deep.size() < kDepth) {
    const size_t part = std::min<size_t>(kDepth - deep.size() - 1, 60);
    deep += L"\\" + std::wstring(part, L'd');
    ready = CreateDirectoryW(deep.c_str(), nullptr);
  }
  const std::wstring reference = s.root() + L"\\reference";
  const std::wstring wideName(longName.begin(), longName.end());
  for (const std::wstring& folder : {deep, reference}) {
    ready = ready && (folder == deep || CreateDirectoryW(folder.c_str(), nullptr)) &&
            CopyFileW(s.Fixture(L"install\\A\\readme.txt").c_str(), (folder + L"\\readme.txt").c_str(), FALSE) &&
            WriteSmallFile(folder + L"\\" + wideName, "the file the refused package would replace\r\n");
  }
  ready = ready && deep.size() == kDepth && SetAppPath("KorvaneA.exe", deep);
  s.Check(ready, "a folder " + std::to_string(deep.size()) + " characters deep with readme.txt and " + longName + " (" +
                     std::to_string(deep.size() + 1 + longName.size()) + " characters); App Paths key set");
  if (!ready || !s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  if (!s.Answer(Question(Confirmation("Korvane A", Narrow(deep))), "row 1 question", IDOK)) return;
  const std::string notice = FailureNotice(Shown(longName + ".kvtmp") + ": インストール先のパスが長すぎます。");
  if (!s.Answer(Notice(notice), "refused: the path is too long, the installation as before", IDOK)) return;
  s.ExpectQuietExit(notice);
  std::string difference;
  const bool same = TreesEqual(deep, reference, &difference);
  s.Check(same, "the deep folder untouched" + (same ? std::string() : ": " + difference));
}

// A second start while the updater runs says so and ends with exit code 0;
// the first goes on as if nothing happened.
void SecondStart(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}})) return;
  s.Check(s.Register(L"A"), "App Paths key set");
  if (!s.Start()) return;
  if (!s.Expect(Notice(kGreeting), "greeting")) return;
  UpdaterProcess second;
  const bool started = StartUpdater(s.exe(), L"", s.UpdaterFolder(), &second);
  s.Check(started, "a second copy starts and shows its dialog");
  if (!started) return;
  DialogState seen;
  s.Check(WaitForDialogState(second.dialog, Notice(kAlreadyRunning), &seen),
          "the second copy says that the updater runs already (seen [" + EscapeLineBreaks(seen.text) + "])");
  PressButton(second.dialog, IDOK);
  DWORD exitCode = 1;
  s.Check(WaitForExit(&second, &exitCode) && exitCode == 0, "the second copy ends with exit code 0");
  if (!s.Answer(Notice(kGreeting), "the first still shows its greeting", IDOK)) return;
  if (!s.Answer(s.Confirm(L"A"), "row 1 question", IDOK)) return;
  if (!s.Answer(Notice(kSucceeded), "row 1 updated", IDOK)) return;
  s.ExpectQuietExit(kSucceeded);
  s.ExpectUpdated(L"A");
  s.ExpectLog({"run with the dialog", "  outcome: updated\r\n"});
}

// The console tool applies row A's package while the game holds A's
// book.bin: korvane-pack holds the installation folder for its run and waits
// for the book before its first change. The updater, started meanwhile for
// the same installation, does not run beside it: its notice says that
// another update runs in this folder, and the tool's run goes on. Once the
// game lets go the tool completes, and the folder is that of one run.
void PackHoldsTheFolder(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}})) return;
  UniqueHandle book = HoldAsTheGame(s.Install(L"A") + L"\\book.bin");
  s.Check(book.get() != INVALID_HANDLE_VALUE && s.Register(L"A"), "the game holds A's book.bin; App Paths key set");
  // korvane-pack beside the driver, its output in the scenario's folder.
  const std::wstring pack = DriverFolder() + L"\\korvane-pack.exe", output = s.root() + L"\\pack.log";
  std::wstring line = L"\"" + pack + L"\" apply --wait 3600 --dir \"" + s.Install(L"A") + L"\" \"" + s.UpdaterFolder() +
                      L"\\upda.dat\"";
  std::vector<wchar_t> mutableLine(line.begin(), line.end());
  mutableLine.push_back(L'\0');
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  UniqueHandle outputFile(CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = outputFile.get();
  PROCESS_INFORMATION tool = {};
  const bool started = outputFile.get() != INVALID_HANDLE_VALUE &&
                       CreateProcessW(pack.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, nullptr, &startup, &tool);
  s.Check(started, "korvane-pack apply starts on installation A");
  if (!started) return;
  UniqueHandle toolProcess(tool.hProcess), toolThread(tool.hThread);
  // The tool holds the folder once its journal stands there held for the
  // run: nobody else can open it.
  const std::wstring journal = s.Install(L"A") + L"\\korvane-update.kvjournal";
  bool holds = false;
  for (const DWORD start = GetTickCount(); !holds && GetTickCount() - start < UiTimeoutMs(); Sleep(30)) {
    if (WaitForSingleObject(toolProcess.get(), 0) == WAIT_OBJECT_0) break;
    UniqueHandle probe(CreateFileW(journal.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
    holds = probe.get() == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
  }
  s.Check(holds, "korvane-pack holds the folder (its journal) and waits for book.bin");
  if (!holds || !s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  if (!s.Answer(s.Confirm(L"A"), "row 1 question", IDOK)) return;
  // The other run may be changing the folder: this one only says it changed nothing.
  const std::string notice =
      kFailed + "\r\nこのフォルダでは別の更新が実行中です。\r\nインストール先のファイルは変更していません。\r\n" +
      kLogNotice;
  if (!s.Answer(Notice(notice), "row 1: another update runs in this folder", IDOK)) return;
  s.ExpectQuietExit(notice);
  s.Check(WaitForSingleObject(toolProcess.get(), 0) == WAIT_TIMEOUT, "korvane-pack still waits for book.bin");
  book.reset();  // the game ends
  DWORD exitCode = 1;
  const bool ended = WaitForSingleObject(toolProcess.get(), 4 * UiTimeoutMs()) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(toolProcess.get(), &exitCode);
  if (!ended) TerminateProcess(toolProcess.get(), 99);
  outputFile.reset();
  if (FILE* log = _wfopen(output.c_str(), L"r")) {
    char text[512];
    while (fgets(text, sizeof text, log) != nullptr) printf("  korvane-pack: %s", text);
    fclose(log);
  }
  s.Check(ended && exitCode == 0,
          "once the game let go, korvane-pack completes its run (exit code " + std::to_string(exitCode) + ")");
  s.ExpectUpdated(L"A");
}

// Row D's package rewrites a divided book of about 64 MB: while it works, a
// second line under the progress text says how much of the package is done
// and which file is being written, changing as the work goes and never going
// back, and says 100 % before the outcome replaces it (ExpectQuietExit
// checks that from the dialog's log, as every scenario does).
void ProgressLine(Scenario& s) {
  if (!StartOnLargeBook(s)) return;
  if (!s.Expect(s.Confirm(L"D"), "row 4 question")) return;
  // The divided book's sections are rebuilt on every processor: as many
  // threads more than the updater runs while it asks.
  const int threadsBefore = s.UpdaterThreads();
  int threadsMost = threadsBefore;
  SYSTEM_INFO system = {};
  GetSystemInfo(&system);
  const int processors = static_cast<int>(system.dwNumberOfProcessors < 64 ? system.dwNumberOfProcessors : 64);
  const size_t from = s.log().Read().size();
  PressButton(s.dialog(), IDOK);
  // Until the outcome shows: the updater's threads, and a screenshot of a
  // line in the middle of the work, with the close box and the disabled
  // Cancel tried while the work is well short of its end.
  bool shot = false;
  const auto working = [](const DialogState& state) {
    return IsProgressText(state.text) && !state.okEnabled && !state.cancelEnabled;
  };
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 4 * UiTimeoutMs()) {
    const std::string text = ReadTextBox(s.dialog());
    if (text == kSucceeded || text.rfind(kFailed, 0) == 0) break;
    threadsMost = std::max(threadsMost, s.UpdaterThreads());
    const int percent = ProgressFigure(text);
    if (!shot && percent > 0 && percent < 50) {
      s.Screenshot(L"progress.png");
      shot = true;
      s.ExpectCloseBoxIgnored(working, "row 4: the close box while the book is written");
      s.ExpectDisabledCancelIgnored(working, "row 4: Cancel while the book is written");
    }
    Sleep(40);
  }
  if (!s.Answer(Notice(kSucceeded), "row 4 updated", IDOK)) return;
  // Every line that the box showed, from the dialog's log.
  std::vector<int> figures;
  std::string odd;  // the first line that does not read as it should
  const std::vector<DialogEvent> events = s.log().Read();
  for (size_t i = from; i < events.size(); ++i) {
    const int percent = events[i].kind == kLogText ? ProgressFigure(events[i].text) : -1;
    if (percent < 0) continue;
    if (!IsProgressLine(events[i].text, "data\\div.bin") && odd.empty()) odd = events[i].text.substr(kProgress.size());
    if (figures.empty() || figures.back() != percent) figures.push_back(percent);
  }
  std::string seen;
  for (int percent : figures) seen += " " + std::to_string(percent);
  s.Check(odd.empty(),
          "every line reads \"NN%  data\\div.bin\"" + (odd.empty() ? std::string() : " (seen [" + odd + "])"));
  s.Check(figures.size() >= 3, "the figure changed as the work went (seen:" + seen + ")");
  const int sectionThreads = processors > 1 ? processors : 0;
  s.Check(threadsMost >= threadsBefore + sectionThreads,
          "the book is rebuilt on every processor: " + std::to_string(processors) + " processors, " +
              std::to_string(threadsBefore) + " threads before the update, at most " + std::to_string(threadsMost) +
              " while it applies");
  s.ExpectQuietExit(kSucceeded);
  s.ExpectFolder(L"D", s.Fixture(L"expected\\large"), "installation D updated");
}

// Started from another current folder, which holds a damaged decoy package,
// under a name whose double-byte character ends in 0x5C: the package beside
// the updater is still the one found.
void OtherCurrentFolder(Scenario& s) {
  const std::wstring exeName = L"Korvaneソフト更新.exe";
  if (!s.Prepare(exeName, {{L"upda.dat", L"upda.dat"}})) return;
  const std::wstring elsewhere = s.root() + L"\\elsewhere";
  s.Check(CreateDirectoryW(elsewhere.c_str(), nullptr) &&
              CopyFileW(s.Fixture(L"packages\\damaged.dat").c_str(), (elsewhere + L"\\upda.dat").c_str(), TRUE),
          "another current folder with a decoy package");
  s.Check(s.Register(L"A"), "App Paths key set");
  if (!s.Start(L"", elsewhere)) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  if (!s.Answer(s.Confirm(L"A"), "row 1 found beside the updater", IDOK)) {
    return;
  }
  if (!s.Answer(Notice(kSucceeded), "updated from the package beside the updater", IDOK)) return;
  s.ExpectQuietExit(kSucceeded);
  s.ExpectUpdated(L"A");
}

// /S as a launcher starts it: rows 1 and 3, found in the registry, are
// updated; row 2's package finds no installation (no App Paths key) and is
// skipped. No window, exit code 0, and the log says all that.
void SilentTwoEditions(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe",
                 {{L"upda.dat", L"upda.dat"}, {L"updb.dat", L"updb.dat"}, {L"updc.dat", L"updc.dat"}})) {
    return;
  }
  s.Check(s.Register(L"A") && s.Register(L"C"), "App Paths keys of rows 1 and 3 set, none for row 2");
  const int exitCode = s.RunWithoutWindow(L"/S", "/S");
  s.Check(exitCode == 0, "exit code 0 (got " + std::to_string(exitCode) + ")");
  s.ExpectUpdated(L"A");
  s.ExpectUntouched(L"B");
  s.ExpectUpdated(L"C");
  s.ExpectLog({"silent run (/S)", "edition Korvane A: " + s.InstallSjis(L"A") + " (found in the registry)",
               "edition Korvane B:  (not found in the registry; skipped)",
               "edition Korvane C: " + s.InstallSjis(L"C") + " (found in the registry)",
               s.PackageLogLine(L"upda.dat", L"upda.dat"), s.PackageLogLine(L"updc.dat", L"updc.dat"), "): ok\r\n",
               "exit code 0\r\n==== run ended after "});
  s.ExpectLog({"  outcome: updated\r\n"}, 2);
}

// /quiet with row 1's package damaged: row 1 fails and stays as it was, row
// 2 is updated all the same; exit code 1, the failure's detail in the log.
void SilentFailingPackage(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"damaged.dat", L"upda.dat"}, {L"updb.dat", L"updb.dat"}})) return;
  s.Check(s.Register(L"A") && s.Register(L"B"), "App Paths keys set");
  const int exitCode = s.RunWithoutWindow(L"/quiet", "/quiet");
  s.Check(exitCode == 1, "exit code 1 (got " + std::to_string(exitCode) + ")");
  s.ExpectUntouched(L"A");
  s.ExpectUpdated(L"B");
  s.ExpectLog(
      {"outcome: FAILED (result -7, detail 13): damaged package: its data does not uncompress; the "
       "installation is as it was before the update",
       "exit code 1"});
}

// /S while the updater runs with its dialog: exit code 2 at once, no window,
// nothing changed; the first goes on as if nothing happened.
void SilentSecondStart(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}})) return;
  s.Check(s.Register(L"A"), "App Paths key set");
  if (!s.Start()) return;
  if (!s.Expect(Notice(kGreeting), "greeting")) return;
  const int exitCode = s.RunWithoutWindow(L"/S", "/S beside a running updater");
  s.Check(exitCode == 2, "exit code 2 (got " + std::to_string(exitCode) + ")");
  s.ExpectUntouched(L"A");
  if (!s.Answer(Notice(kGreeting), "the first still shows its greeting", IDOK)) return;
  if (!s.Answer(s.Confirm(L"A"), "row 1 question", IDOK)) return;
  if (!s.Answer(Notice(kSucceeded), "row 1 updated", IDOK)) return;
  s.ExpectQuietExit(kSucceeded);
  s.ExpectUpdated(L"A");
}

// Command lines that the updater does not understand: exit code 3 at once,
// no window, nothing changed. The usage with a silent switch, in either
// order, too: a silent run shows no window, not even the usage's box.
void SilentBadArguments(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}})) return;
  s.Check(s.Register(L"A"), "App Paths key set");
  for (const wchar_t* arguments :
       {L"/X", L"/S --apply upda.dat", L"-S", L"/S/quiet", L"\"\"", L"/S /?", L"/? /S", L"/? /quiet"}) {
    const std::string label = "arguments [" + Narrow(arguments) + "]";
    const int exitCode = s.RunWithoutWindow(arguments, label);
    s.Check(exitCode == 3, label + ": exit code 3 (got " + std::to_string(exitCode) + ")");
  }
  s.ExpectUntouched(L"A");
}

// /S while the game holds row 1's book: the run waits the engine's bound,
// asks nobody, fails row 1 and leaves it as it was; row 2 is updated all the
// same. Exit code 1, and the log says what was waited for and how long.
void SilentHeldFile(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}, {L"updb.dat", L"updb.dat"}})) return;
  UniqueHandle book = HoldAsTheGame(s.Install(L"A") + L"\\book.bin");
  s.Check(book.get() != INVALID_HANDLE_VALUE && s.Register(L"A") && s.Register(L"B"),
          "the game holds A's book.bin; App Paths keys set");
  const int exitCode = s.RunWithoutWindow(L"/S", "/S while the game holds a book");
  book.reset();
  s.Check(exitCode == 1, "exit code 1 (got " + std::to_string(exitCode) + ")");
  s.ExpectUntouched(L"A");
  s.ExpectUpdated(L"B");
  s.ExpectLog({"  waited ", " s for book.bin, held by ", "  the run gives up on the held file\r\n",
               "  outcome: FAILED (result -2, detail ", "exit code 1\r\n"});
}

// /? shows the usage in a message box (the switches, the exit codes, the
// log); OK closes it, exit code 0, nothing changed.
void UsageBox(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}})) return;
  s.Check(s.Register(L"A"), "App Paths key set");
  PROCESS_INFORMATION process = {};
  if (!s.StartPlain(L"/?", "/?", &process)) return;
  UniqueHandle handle(process.hProcess), thread(process.hThread);
  HWND box = nullptr;
  for (const DWORD start = GetTickCount(); box == nullptr && GetTickCount() - start < UiTimeoutMs(); Sleep(50)) {
    box = VisibleWindowOf(process.dwProcessId);
  }
  s.Check(box != nullptr, "a message box appears");
  if (box == nullptr) {
    TerminateProcess(handle.get(), 99);
    return;
  }
  // A message box's text is its static control 0xFFFF.
  wchar_t text[1024] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 1024);
  const std::string usage = Narrow(text);
  s.Check(usage.find("/S, /quiet") != std::string::npos && usage.find("終了コード") != std::string::npos &&
              usage.find("4 元に戻せなかったエディションあり") != std::string::npos &&
              usage.find("KorvaneUpdate.log") != std::string::npos,
          "it shows the switches, the exit codes and the log (seen [" + EscapeLineBreaks(usage) + "])");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  DWORD exitCode = 99;
  const bool ended =
      WaitForSingleObject(handle.get(), UiTimeoutMs()) == WAIT_OBJECT_0 && GetExitCodeProcess(handle.get(), &exitCode);
  if (!ended) TerminateProcess(handle.get(), 99);
  s.Check(ended && exitCode == 0, "OK ends it with exit code 0 (got " + std::to_string(exitCode) + ")");
  s.ExpectUntouched(L"A");
}

// Under Wine, the name that `path` has on the Linux disk (Wine's own
// wine_get_unix_file_name); "" elsewhere.
std::string UnixName(const std::wstring& path) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  const auto unixFileName = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixFileName == nullptr) return "";
  char* name = unixFileName(path.c_str());
  const std::string copy = name != nullptr ? name : "";
  HeapFree(GetProcessHeap(), 0, name);
  return copy;
}

// An installation whose folder and files have Japanese names (ソフト表 and 表
// end in the byte 0x5C), registered as an installer writes it (UTF-16): the
// question names the folder in Japanese, the update succeeds, the files of
// those names hold the new contents and their old ones are kept aside, and
// nothing else is there; under Wine the Linux disk has the same names in
// UTF-8. Run also as on an English and a Chinese Windows (CMakeLists.txt).
void JapaneseNames(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"japanese_names.dat", L"upda.dat"}})) return;
  const std::wstring folder = s.root() + L"\\install\\コルヴァン将棋", expected = s.root() + L"\\expected";
  const std::string oldBook = "the old book\r\n", oldReadme = "the old readme\r\n";
  bool ready = SetAppPath("KorvaneA.exe", folder);
  for (const std::wstring& root : {folder, expected}) {
    ready =
        ready && CreateDirectoryW(root.c_str(), nullptr) && CreateDirectoryW((root + L"\\ソフト表").c_str(), nullptr);
  }
  ready = ready && WriteSmallFile(folder + L"\\ソフト表\\定跡.txt", oldBook) &&
          WriteSmallFile(folder + L"\\読んでね.txt", oldReadme) &&
          WriteSmallFile(expected + L"\\ソフト表\\定跡.bak", oldBook) &&
          WriteSmallFile(expected + L"\\ソフト表\\定跡.txt", "the new book of a Japanese folder\r\n") &&
          WriteSmallFile(expected + L"\\読んでね.bak", oldReadme) &&
          WriteSmallFile(expected + L"\\読んでね.txt", "the new readme of a Japanese folder\r\n");
  s.Check(ready, "installation コルヴァン将棋 with 読んでね.txt and ソフト表\\定跡.txt; its App Paths key set");
  if (!ready || !s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  if (!s.Answer(Question(Confirmation("Korvane A", Narrow(folder))), "row 1 found: the Japanese folder named", IDOK)) {
    return;
  }
  if (!s.Answer(Notice(kSucceeded), "updated: success notice", IDOK)) return;
  s.ExpectQuietExit(kSucceeded);
  std::string difference;
  const bool same = TreesEqual(folder, expected, &difference);
  s.Check(same, "the files of the Japanese names updated, their old contents kept aside, nothing else" +
                    (same ? std::string() : ": " + difference));
  s.ExpectLog({"edition Korvane A: " + Utf8(folder) + " (found in the registry)", "  outcome: updated\r\n"});
  if (UnderWine()) {
    const std::string name = UnixName(folder + L"\\ソフト表\\定跡.txt");
    const std::string tail = Utf8(L"/コルヴァン将棋/ソフト表/定跡.txt");
    s.Check(name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0,
            "on the Linux disk, the names in UTF-8 (" + Narrow(Widen(name, CP_UTF8)) + ")");
  }
}

// The updater in a folder of a Japanese name (表 ends in the byte 0x5C), as a
// player may unpack it: it finds its package beside it through its own path,
// read as UTF-16 and taken in code page 932, and updates row 1; its support
// log lies beside it. Run also as on an English and a Chinese Windows, where
// the ANSI path would have lost the folder's name.
// The updater in a folder named `folderName` updates row 1 with the dialog,
// its package found beside it. False where the scenario cannot go on.
bool UpdatesRowOneFromAFolderNamed(Scenario& s, const wchar_t* folderName) {
  s.SetUpdaterFolderName(folderName);
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}})) return false;
  s.Check(s.Register(L"A"), "App Paths key set");
  if (!s.Start()) return false;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return false;
  if (!s.Answer(s.Confirm(L"A"), "row 1: the package beside the updater found", IDOK)) return false;
  if (!s.Answer(Notice(kSucceeded), "row 1 updated", IDOK)) return false;
  s.ExpectQuietExit(kSucceeded);
  s.ExpectUpdated(L"A");
  return true;
}

void UpdaterInAJapaneseFolder(Scenario& s) { UpdatesRowOneFromAFolderNamed(s, L"更新プログラム表"); }

// An installation folder whose name code page 932 cannot hold (Korean),
// found in the registry: the updater hands the engine no other name. With the
// dialog, the notice names the folder as far as code page 932 shows it and
// says that nothing changed; the folder is untouched and the next edition is
// updated. A silent run fails that edition (exit code 1) and updates the
// other. The log names the folder exactly.
void FolderNameUnsupported(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}, {L"updb.dat", L"updb.dat"}})) return;
  const std::wstring korean = s.root() + L"\\install\\게임";
  s.Check(CopyTree(s.Fixture(L"install\\A"), korean) && SetAppPath("KorvaneA.exe", korean) && s.Register(L"B"),
          "row 1 installed in a folder of a Korean name; App Paths keys set");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  const std::string notice = kFailed + "\r\n" + Shown(Narrow(korean), kShownFolderWidth) +
                             ": インストール先のフォルダ名に、更新できない文字が含まれています。\r\n"
                             "インストール先のファイルは変更していません。\r\n" +
                             kLogNotice;
  if (!s.Expect(Notice(notice), "row 1 refused: the folder named as far as code page 932 can, nothing changed")) {
    return;
  }
  s.Screenshot(L"folder_name.png");
  PressButton(s.dialog(), IDOK);
  if (!s.Answer(s.Confirm(L"B"), "row 2 question", IDOK)) return;
  if (!s.Answer(Notice(kSucceeded), "row 2 updated", IDOK)) return;
  s.ExpectQuietExit(kSucceeded);
  s.ExpectFolder(L"B", s.Fixture(L"expected\\B"), "installation B updated");
  const std::string refused = "  refused: its name has a character that code page 932 cannot hold";
  s.ExpectLog({"edition Korvane A: " + Utf8(korean) + " (found in the registry)", refused});

  // Silent: row 1 refused again, row 3 updated; exit code 1.
  s.Check(DeleteFileW((s.UpdaterFolder() + L"\\updb.dat").c_str()) &&
              CopyFileW(s.Fixture(L"packages\\updc.dat").c_str(), (s.UpdaterFolder() + L"\\updc.dat").c_str(), TRUE) &&
              s.Register(L"C"),
          "row 3's package instead of row 2's; its App Paths key set");
  const int exitCode = s.RunWithoutWindow(L"/S", "/S");
  s.Check(exitCode == 1, "/S: exit code 1, as for a failed edition (got " + std::to_string(exitCode) + ")");
  s.ExpectUpdated(L"C");
  s.ExpectLog({refused}, 2);
  s.ExpectLog({"exit code 1\r\n"});
  std::string difference;
  const bool same = TreesEqual(korean, s.Fixture(L"install\\A"), &difference);
  s.Check(same, "the folder of the Korean name untouched" + (same ? std::string() : ": " + difference));
}

// Whether a process that searches `folder` for DLLs, as the updater did
// before it restricted its search, loads the planted DLL of `name` there (and
// so makes its marker): this driver looks for it once, then lets it go.
bool PlantedDllLoadsFrom(const std::wstring& folder, const wchar_t* name, const std::wstring& marker) {
  if (GetModuleHandleW(name) != nullptr) return false;  // loaded already: it would not be looked for
  SetDllDirectoryW(folder.c_str());
  const HMODULE module = LoadLibraryW(name);
  SetDllDirectoryW(nullptr);
  if (module != nullptr) FreeLibrary(module);
  const bool marked = GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
  DeleteFileW(marker.c_str());
  return marked;
}

// A DLL planted beside the updater, as anyone can in a Downloads folder, under
// the name of a system DLL that the updater's run loads by name after it has
// started: the updater loads DLLs from the system folder only, so the planted
// one never runs, and the update goes on. The name is bcrypt.dll, which the
// system's SHA-256 (rsaenh.dll, for the log) loads by name. Under Wine,
// run_wine.sh makes Wine prefer a DLL that it finds to its own for that name
// (WINEDLLOVERRIDES), as Windows does for a DLL that it does not know; the
// driver first shows that a search of the updater's folder then loads the
// planted DLL, so that its absence later means the updater never searched
// there. (Windows may know bcrypt.dll and load it from the system folder
// whatever the search: there the first check is skipped.)
void PlantedDll(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}})) return;
  const std::wstring planted = s.UpdaterFolder() + L"\\bcrypt.dll", marker = planted + L".loaded";
  s.Check(s.Register(L"A") && CopyFileW((DriverFolder() + L"\\korvane_planted_dll.dll").c_str(), planted.c_str(), TRUE),
          "bcrypt.dll planted beside the updater; App Paths key set");
  if (UnderWine()) {
    s.Check(PlantedDllLoadsFrom(s.UpdaterFolder(), L"bcrypt.dll", marker),
            "a search of the updater's folder loads the planted bcrypt.dll (and makes its marker)");
  } else {
    printf("  note: not under Wine: whether a search would load the planted bcrypt.dll is not shown\n");
  }
  const int exitCode = s.RunWithoutWindow(L"/S", "/S beside a planted bcrypt.dll");
  s.Check(exitCode == 0, "exit code 0 (got " + std::to_string(exitCode) + ")");
  s.Check(GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES,
          "the updater never loaded the planted bcrypt.dll (no " + Narrow(marker) + ")");
  s.ExpectUpdated(L"A");
  s.ExpectLog({s.PackageLogLine(L"upda.dat", L"upda.dat"), "exit code 0\r\n"});
}

// The updater in a folder "café", whose "é" code page 932 has no code for,
// as a Downloads folder of a European Windows may be named: it names its
// folder from the current one, finds its package beside it and updates row 1
// with the dialog, then row 2 with /S, and writes its log beside it, which
// names the folder exactly.
void UpdaterInACafeFolder(Scenario& s) {
  if (!UpdatesRowOneFromAFolderNamed(s, L"caf\u00E9")) return;
  const std::string folderLine = "the updater's folder " + Utf8(s.UpdaterFolder() + L"\\") + ": code page 932";
  s.ExpectLog({folderLine, "run with the dialog", "package upda.dat: ", "  outcome: updated\r\n"});

  s.Check(DeleteFileW((s.UpdaterFolder() + L"\\upda.dat").c_str()) &&
              CopyFileW(s.Fixture(L"packages\\updb.dat").c_str(), (s.UpdaterFolder() + L"\\updb.dat").c_str(), TRUE) &&
              s.Register(L"B"),
          "row 2's package instead of row 1's; its App Paths key set");
  const int exitCode = s.RunWithoutWindow(L"/S", "/S");
  s.Check(exitCode == 0, "/S: exit code 0 (got " + std::to_string(exitCode) + ")");
  s.ExpectUpdated(L"B");
  s.ExpectLog({folderLine}, 2);
  s.ExpectLog({"silent run (/S)", "package updb.dat: ", "exit code 0\r\n"});
}

struct ScenarioEntry {
  const wchar_t* name;
  void (*run)(Scenario&);
};

constexpr ScenarioEntry kScenarios[] = {
    {L"no_package", NoPackage},
    {L"registry_rows_1_and_3", RegistryRowsOneAndThree},
    {L"browse", BrowseForInstallation},
    {L"browse_cancelled", BrowseCancelled},
    {L"cancel_button", [](Scenario& s) { CancelAtConfirmation(s, false); }},
    {L"close_box", [](Scenario& s) { CancelAtConfirmation(s, true); }},
    {L"failing_package", [](Scenario& s) { RowOneFails(s, true); }},
    {L"read_only_target", ReadOnlyTarget},
    {L"package_is_folder", [](Scenario& s) { RowOneFails(s, false); }},
    {L"other_current_folder", OtherCurrentFolder},
    {L"row_two_fails_at_its_last_command", RowTwoFailsAtItsLastCommand},
    {L"second_start", SecondStart},
    {L"pack_holds_the_folder", PackHoldsTheFolder},
    {L"progress_line", ProgressLine},
    {L"scanner_holds_new_files", ScannerHoldsNewFiles},
    {L"scanner_and_a_failing_package", ScannerAndAFailingPackage},
    {L"held_file_question", HeldFileQuestion},
    {L"held_file_mid_run", HeldFileMidRun},
    {L"killed_then_started_again", KilledThenStartedAgain},
    {L"held_during_the_undo", HeldDuringTheUndo},
    {L"killed_then_held_at_the_next_start", KilledThenHeldAtTheNextStart},
    {L"trailing_dots_or_spaces", TrailingDotsOrSpaces},
    {L"long_path", LongPath},
    {L"silent_two_editions", SilentTwoEditions},
    {L"silent_failing_package", SilentFailingPackage},
    {L"silent_second_start", SilentSecondStart},
    {L"silent_bad_arguments", SilentBadArguments},
    {L"usage_box", UsageBox},
    {L"silent_held_file", SilentHeldFile},
    {L"japanese_names", JapaneseNames},
    {L"updater_in_a_japanese_folder", UpdaterInAJapaneseFolder},
    {L"folder_name_unsupported", FolderNameUnsupported},
    {L"planted_dll", PlantedDll},
    {L"updater_in_a_cafe_folder", UpdaterInACafeFolder},
    {L"silent_held_during_the_undo", SilentHeldDuringTheUndo},
};

// The names in tests/windows/scenarios.txt, from which CMake registers the
// tests: generated into scenario_names.inc at configure time.
constexpr const wchar_t* kListedScenarios[] = {
#include "scenario_names.inc"
};

constexpr bool SameName(const wchar_t* a, const wchar_t* b) {
  for (; *a != L'\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

constexpr bool TableMatchesList() {
  if (std::size(kScenarios) != std::size(kListedScenarios)) return false;
  for (size_t i = 0; i < std::size(kScenarios); ++i) {
    if (!SameName(kScenarios[i].name, kListedScenarios[i])) return false;
  }
  return true;
}

// A scenario missing from the list would never run; one missing from the
// table would fail as unknown. Either way the build stops here.
static_assert(TableMatchesList(),
              "the scenario table differs from tests/windows/scenarios.txt: the same names, in the same order");

#ifdef _WIN64
constexpr char kOwnBuild[] = "x86_64";
constexpr DWORD kOwnBinaryType = SCS_64BIT_BINARY;
#else
constexpr char kOwnBuild[] = "i686";
constexpr DWORD kOwnBinaryType = SCS_32BIT_BINARY;
#endif

}  // namespace

int wmain(int argc, wchar_t** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 3 && wcscmp(argv[1], L"resources") == 0) {
    printf("resources of %ls\n", argv[2]);
    const int failures = CheckUpdaterResources(argv[2]);
    printf(failures == 0 ? "PASS\n" : "FAIL\n");
    return failures;
  }
  if (argc != 5) {
    printf(
        "usage: korvane_win_driver SCENARIO WORK_FOLDER UPDATER_EXE SCREENSHOT_FOLDER\n"
        "       korvane_win_driver resources UPDATER_EXE\n");
    return 100;
  }
  printf("scenario %ls, %s build (ANSI code page %u)\n", argv[1], kOwnBuild, GetACP());
  for (const ScenarioEntry& entry : kScenarios) {
    if (wcscmp(entry.name, argv[1]) != 0) continue;
    Scenario scenario(argv[1], argv[2], argv[3], argv[4]);
    // The system's code page that the run means (932 unless run_wine.sh runs
    // the scenario as on another Windows): checked, so that a scenario meant
    // for an English or a Chinese Windows cannot pass on a Japanese one.
    wchar_t meant[16] = {};
    const DWORD length = GetEnvironmentVariableW(L"KORVANE_CODE_PAGE", meant, 16);
    const UINT codePage = length > 0 && length < 16 ? static_cast<UINT>(wcstoul(meant, nullptr, 10)) : 932;
    scenario.Check(GetACP() == codePage,
                   "the ANSI code page is " + std::to_string(codePage) + " (got " + std::to_string(GetACP()) + ")");
    // Each build of the driver drives the updater of the same build.
    DWORD binaryType = 0;
    scenario.Check(GetBinaryTypeW(argv[3], &binaryType) && binaryType == kOwnBinaryType,
                   std::string("the updater is an ") + kOwnBuild + " program like this driver");
    entry.run(scenario);
    scenario.Stop();
    const char* const noHolders = "Wine's Restart Manager lists no program that holds a file";
    for (const std::string& name : HolderLinesSeenUnderWine().unnamed) {
      scenario.Todo(false, "the updater names the program that holds " + name, noHolders);
    }
    for (const std::string& name : HolderLinesSeenUnderWine().named) {
      scenario.Todo(true, "the updater names the program that holds " + name, noHolders);
    }
    printf(scenario.failures() == 0 ? "PASS\n" : "FAIL (%d)\n", scenario.failures());
    return scenario.failures();
  }
  printf("unknown scenario\n");
  return 100;
}
