// The Wine scenarios of the Windows updater. Run as
//   korvane_win_driver.exe SCENARIO WORK_FOLDER UPDATER_EXE SCREENSHOT_FOLDER
// inside Wine. WORK_FOLDER holds fixture\packages (upda.dat, updb.dat,
// updc.dat, damaged.dat), fixture\install\{A,B,C} and fixture\expected\{A,B,C}
// (each installation after its package, applied by the native engine); the
// scenario works in WORK_FOLDER\scenarios\SCENARIO. Prints one line per check
// and exits with the number of failed checks. Built in both mingw-w64 trees:
// the x86_64 driver runs the x86_64 updater under 64-bit Wine, the i686 driver
// the shipped i686 release under 32-bit Wine. The scenarios are listed in
// scenarios.txt as well, from which CMake registers them.
#include <windows.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "shell/win32_handle.h"
#include "tests/windows/fixture_files.h"
#include "tests/windows/resource_check.h"
#include "tests/windows/screenshot.h"
#include "tests/windows/ui_automation.h"

namespace {

// What the updater must show, as its Shift-JIS bytes (this file is compiled
// with the CP932 execution character set).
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

std::string Confirmation(const char* displayName, const std::string& folder) {
  return std::string(displayName) + "を " + folder + " にて見つけました。更新しますか？";
}

std::string NotFound(const char* displayName) { return std::string(displayName) + "が見つかりませんでした"; }

// The system's description of a registry error, as the updater appends it.
std::string SystemText(DWORD error) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, 0,
                 reinterpret_cast<char*>(&text), 0, nullptr);
  std::string copy = text != nullptr ? text : "";
  LocalFree(text);
  return copy;
}

DialogState Notice(const std::string& text) { return {text, true, false}; }
DialogState Question(const std::string& text) { return {text, true, true}; }

class Scenario {
 public:
  Scenario(const std::wstring& name, const std::wstring& work, const std::wstring& updaterExe,
           const std::wstring& shots)
      : name_(name), work_(work), updaterExe_(updaterExe), shots_(shots), root_(work + L"\\scenarios\\" + name) {}

  int failures() const { return failures_; }
  const std::wstring& root() const { return root_; }
  std::wstring Fixture(const std::wstring& path) const { return work_ + L"\\fixture\\" + path; }
  std::wstring Install(const wchar_t* row) const { return root_ + L"\\install\\" + row; }
  std::string InstallAnsi(const wchar_t* row) const { return Narrow(Install(row)); }
  std::wstring UpdaterFolder() const { return root_ + L"\\updater"; }

  void Check(bool ok, const std::string& what) {
    printf("  %s %s\n", ok ? "ok  " : "FAIL", ToUtf8(what).c_str());
    if (!ok) ++failures_;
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

  bool Start(const std::wstring& arguments = L"", const std::wstring& currentDir = L"") {
    const bool started = StartUpdater(exe_, arguments, currentDir.empty() ? UpdaterFolder() : currentDir, &updater_);
    Check(started, "the updater starts and shows its dialog");
    return started;
  }

  HWND dialog() const { return updater_.dialog; }
  const std::wstring& exe() const { return exe_; }
  DWORD processId() const { return updater_.info.dwProcessId; }
  bool Running() const { return WaitForSingleObject(updater_.info.hProcess, 0) == WAIT_TIMEOUT; }

  // Waits for the dialog to show `state`; a failed check names what was seen.
  bool Expect(const DialogState& state, const std::string& label) {
    DialogState seen;
    const bool ok = WaitForDialogState(updater_.dialog, state, &seen);
    std::string what = label;
    if (!ok) {
      what += "\n       expected: [" + EscapeLineBreaks(state.text) + "] ok " + (state.okEnabled ? "on" : "off") +
              ", cancel " + (state.cancelEnabled ? "on" : "off") + "\n       seen:     [" +
              EscapeLineBreaks(seen.text) + "] ok " + (seen.okEnabled ? "on" : "off") + ", cancel " +
              (seen.cancelEnabled ? "on" : "off");
    }
    Check(ok, what);
    return ok;
  }

  void Screenshot(const wchar_t* file) {
    const std::wstring path = shots_ + L"\\" + file;
    Check(SaveWindowScreenshot(updater_.dialog, path), "screenshot " + Narrow(file));
  }

  // After the last answer: the window closes and the process ends with exit
  // code 0, showing no text but `lastText` (which may still be in the box) on
  // the way.
  void ExpectQuietExit(const std::string& lastText) {
    std::string unexpected;
    while (Running()) {
      if (IsWindow(updater_.dialog)) {
        const std::string text = ReadTextBox(updater_.dialog);
        if (!text.empty() && text != lastText && unexpected.empty()) unexpected = text;
      }
      if (WaitForSingleObject(updater_.info.hProcess, 30) == WAIT_OBJECT_0) break;
    }
    Check(unexpected.empty(), "no further message before the end" +
                                  (unexpected.empty() ? std::string() : ": [" + EscapeLineBreaks(unexpected) + "]"));
    DWORD exitCode = 0;
    const bool ended = WaitForExit(&updater_, &exitCode);
    Check(ended && exitCode == 0, "the program ends by itself with exit code 0 (got " + std::to_string(exitCode) + ")");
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

  // The close box during a notice must do nothing.
  void ExpectCloseBoxIgnoredDuringNotice(const std::string& noticeText) {
    PressCloseBox(updater_.dialog);
    // Time for the command to arrive and be refused: half a second natively,
    // more where the waits are longer.
    Sleep(UiTimeoutMs() / 30);
    DialogState seen = ReadDialogState(updater_.dialog);
    Check(Running() && seen.text == noticeText && seen.okEnabled && !seen.cancelEnabled,
          "the close box during a notice does nothing");
  }

  // Answers `state` (a prompt that must be showing) with button `id`.
  bool Answer(const DialogState& state, const std::string& label, int id) {
    if (!Expect(state, label)) return false;
    PressButton(updater_.dialog, id);
    return true;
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
    if (updater_.info.hProcess != nullptr) {
      DWORD exitCode;
      WaitForExit(&updater_, &exitCode);
    }
    RemoveAllAppPaths();
  }

 private:
  std::wstring name_, work_, updaterExe_, shots_, root_, exe_;
  UpdaterProcess updater_;
  int failures_ = 0;
};

// Only the greeting, then the end; the command line is ignored.
void NoPackage(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {}) || !s.Start(L"/S --apply upda.dat")) return;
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
  s.Check(SetAppPath("KorvaneA.exe", s.InstallAnsi(L"A")) && SetAppPath("KorvaneB.exe", s.InstallAnsi(L"B")) &&
              SetAppPath("KorvaneC.exe", s.InstallAnsi(L"C")),
          "App Paths keys set");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  const DialogState confirmA = Question(Confirmation("Korvane A", s.InstallAnsi(L"A")));
  if (!s.Expect(confirmA, "row 1 found in the registry: question with the folder as stored")) return;
  s.Screenshot(L"confirmation.png");
  PressButton(s.dialog(), IDOK);
  if (!s.Answer(Notice(kSucceeded), "row 1 updated: success notice", IDOK)) return;
  if (!s.Answer(Question(Confirmation("Korvane C", s.InstallAnsi(L"C"))), "row 2 skipped, row 3 found", IDOK)) return;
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
  const DialogState confirm = Question(Confirmation("Korvane A", s.InstallAnsi(L"A") + "\\"));
  if (!s.Answer(confirm, "accepted: the folder with its trailing backslash", IDOK)) return;
  if (!s.Answer(Notice(kSucceeded), "updated: success notice", IDOK)) return;
  s.ExpectQuietExit(kSucceeded);
  s.ExpectUpdated(L"A");
}

// The file dialog cancelled: the not-found notice and the end; row 3, found in
// the registry, is not looked at.
void BrowseCancelled(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}, {L"updc.dat", L"updc.dat"}})) return;
  s.Check(SetAppPath("KorvaneC.exe", s.InstallAnsi(L"C")), "App Paths key of row 3 set");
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
  s.Check(SetAppPath("KorvaneA.exe", s.InstallAnsi(L"A")) && SetAppPath("KorvaneC.exe", s.InstallAnsi(L"C")),
          "App Paths keys set");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  if (!s.Expect(Question(Confirmation("Korvane A", s.InstallAnsi(L"A"))), "row 1 question")) return;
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
  s.Check(SetAppPath("KorvaneA.exe", s.InstallAnsi(L"A")) && SetAppPath("KorvaneB.exe", s.InstallAnsi(L"B")),
          "App Paths keys set");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  if (!s.Answer(Question(Confirmation("Korvane A", s.InstallAnsi(L"A"))), "row 1 question", IDOK)) return;
  const std::string reason = damaged ? "upda.dat: 更新ファイルが壊れています。展開できませんでした。"
                                     : "upda.dat: 更新ファイルではなくフォルダです。";
  if (!s.Expect(Notice(kFailed + "\r\n" + reason + "\r\n" + kAsBefore), "failure notice with the reason")) return;
  if (damaged) s.Screenshot(L"failure.png");
  PressButton(s.dialog(), IDOK);
  if (!s.Answer(Question(Confirmation("Korvane B", s.InstallAnsi(L"B"))), "row 2 question", IDOK)) return;
  if (!s.Answer(Notice(kSucceeded), "row 2 updated", IDOK)) return;
  s.ExpectQuietExit(kSucceeded);
  s.ExpectUntouched(L"A");
  s.ExpectUpdated(L"B");
}

// Targets that cannot simply be replaced, one per row; each row's own result
// is checked, and every row after a failing one is still processed.
struct UnwritableTargetRow {
  const wchar_t* row;
  const char* displayName;
  const char* exeName;
  bool updatedBefore;     // the package ran once already: its backups exist
  const wchar_t* target;  // the file made read-only, or held open
  bool heldOpen;          // held open by another program instead
  const wchar_t* backup;  // that command's backup
};

// Row A: a read-only target after an earlier run. Its rename aside fails (the
// backup is never replaced) and the new content, written beside it, does not
// replace it, as Windows refuses to replace read-only files (the updater
// keeps that rule also where the platform, as Wine, would): the failure
// notice names the file and everything stays as it was.
// Row B: the target held open by another program (the game, still running),
// after an earlier run: the replacement fails on every platform.
// Row C: a read-only target on a first run: a read-only file can be renamed,
// so it becomes the backup as it is and the update succeeds.
void ReadOnlyTarget(Scenario& s) {
  const UnwritableTargetRow rows[] = {
      {L"A", "Korvane A", "KorvaneA.exe", true, L"data\\div.bin", false, L"data\\div.bak"},
      {L"B", "Korvane B", "KorvaneB.exe", true, L"data\\div.bin", true, L"data\\div.bak"},
      {L"C", "Korvane C", "KorvaneC.exe", false, L"book.bin", false, L"book.bak"},
  };
  if (!s.Prepare(L"KorvaneUpdate.exe",
                 {{L"upda.dat", L"upda.dat"}, {L"updb.dat", L"updb.dat"}, {L"updc.dat", L"updc.dat"}})) {
    return;
  }
  // The held files are closed when the scenario ends, however it ends.
  std::vector<UniqueHandle> held;
  std::vector<DWORD> backupAttributes;
  bool ready = true;
  for (const UnwritableTargetRow& row : rows) {
    const std::wstring folder = s.Install(row.row), target = folder + L"\\" + row.target;
    if (row.updatedBefore) ready = ready && CopyTree(s.Fixture(std::wstring(L"expected\\") + row.row), folder);
    if (row.heldOpen) {
      held.emplace_back(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
      ready = ready && held.back().get() != INVALID_HANDLE_VALUE;
    } else {
      ready = ready && SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
    }
    backupAttributes.push_back(GetFileAttributesW((folder + L"\\" + row.backup).c_str()));
    ready = ready && SetAppPath(row.exeName, s.InstallAnsi(row.row));
  }
  s.Check(ready, "earlier runs, read-only and held-open targets, App Paths keys set");
  if (!ready || !s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  std::vector<bool> fails;
  std::string lastNotice;
  for (const UnwritableTargetRow& row : rows) {
    const std::string label = "row " + Narrow(row.row) + " (" + Narrow(row.target) +
                              (row.heldOpen ? " held open" : " read-only") +
                              (row.updatedBefore ? ", updated before)" : ", first run)");
    if (!s.Answer(Question(Confirmation(row.displayName, s.InstallAnsi(row.row))), label + ": question", IDOK)) return;
    fails.push_back(row.updatedBefore);
    lastNotice = fails.back() ? kFailed + "\r\n" + Narrow(row.target) +
                                    ": 新しいファイルに置き換えられませんでした。\r\n" + kAsBefore
                              : kSucceeded;
    if (!s.Answer(Notice(lastNotice), label + (fails.back() ? ": failure notice with the reason" : ": updated"),
                  IDOK)) {
      return;
    }
  }
  s.ExpectQuietExit(lastNotice);
  held.clear();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const UnwritableTargetRow& row = rows[i];
    const std::wstring folder = s.Install(row.row);
    const DWORD targetAttributes = GetFileAttributesW((folder + L"\\" + row.target).c_str());
    const DWORD backupNow = GetFileAttributesW((folder + L"\\" + row.backup).c_str());
    // The files and their content, so also that no *.kvtmp file is left.
    if (row.updatedBefore) {
      s.ExpectFolder(row.row, s.Fixture(std::wstring(L"expected\\") + row.row),
                     "installation " + Narrow(row.row) + " as before the run");
      s.Check(backupNow == backupAttributes[i], "row " + Narrow(row.row) + ": the backup's attributes unchanged");
    } else {
      s.ExpectUpdated(row.row);
      s.Check(backupNow != INVALID_FILE_ATTRIBUTES && (backupNow & FILE_ATTRIBUTE_READONLY) != 0,
              "row " + Narrow(row.row) + ": the original, now the backup, is still read-only");
    }
    if (fails[i] && !row.heldOpen) {
      s.Check(targetAttributes != INVALID_FILE_ATTRIBUTES && (targetAttributes & FILE_ATTRIBUTE_READONLY) != 0,
              "row " + Narrow(row.row) + ": the target still read-only");
    }
    if (!row.heldOpen) {
      printf("  note row %s: %s has attributes 0x%lx after the run\n", Narrow(row.row).c_str(),
             Narrow(row.target).c_str(), targetAttributes);
    }
  }
}

// Row B's package fails at its last command, after its two books have been
// rewritten: readme.txt, held open by the game, cannot be moved aside. The
// whole package is undone and the notice says so; rows A and C are updated.
void RowTwoFailsAtItsLastCommand(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe",
                 {{L"upda.dat", L"upda.dat"}, {L"updb.dat", L"updb.dat"}, {L"updc.dat", L"updc.dat"}})) {
    return;
  }
  UniqueHandle held(CreateFileW((s.Install(L"B") + L"\\readme.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  s.Check(held.get() != INVALID_HANDLE_VALUE && SetAppPath("KorvaneA.exe", s.InstallAnsi(L"A")) &&
              SetAppPath("KorvaneB.exe", s.InstallAnsi(L"B")) && SetAppPath("KorvaneC.exe", s.InstallAnsi(L"C")),
          "row B's readme.txt held open, App Paths keys set");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  if (!s.Answer(Question(Confirmation("Korvane A", s.InstallAnsi(L"A"))), "row 1 question", IDOK)) return;
  if (!s.Answer(Notice(kSucceeded), "row 1 updated", IDOK)) return;
  if (!s.Answer(Question(Confirmation("Korvane B", s.InstallAnsi(L"B"))), "row 2 question", IDOK)) return;
  const std::string notice =
      kFailed + "\r\nreadme.txt: 移動できませんでした。ファイルを使っているアプリケーションを終了してください。\r\n" +
      kAsBefore;
  if (!s.Expect(Notice(notice), "failure notice: the reason, and the installation as before")) return;
  s.Screenshot(L"undone.png");
  PressButton(s.dialog(), IDOK);
  if (!s.Answer(Question(Confirmation("Korvane C", s.InstallAnsi(L"C"))), "row 3 question", IDOK)) return;
  if (!s.Answer(Notice(kSucceeded), "row 3 updated", IDOK)) return;
  s.ExpectQuietExit(kSucceeded);
  held.reset();
  s.ExpectUpdated(L"A");
  s.ExpectUntouched(L"B");
  s.ExpectUpdated(L"C");
}

// A second start while the updater runs says so and ends with exit code 0;
// the first goes on as if nothing happened.
void SecondStart(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"upda.dat", L"upda.dat"}})) return;
  s.Check(SetAppPath("KorvaneA.exe", s.InstallAnsi(L"A")), "App Paths key set");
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
  if (!s.Answer(Question(Confirmation("Korvane A", s.InstallAnsi(L"A"))), "row 1 question", IDOK)) return;
  if (!s.Answer(Notice(kSucceeded), "row 1 updated", IDOK)) return;
  s.ExpectQuietExit(kSucceeded);
  s.ExpectUpdated(L"A");
}

// Row D's package rewrites a divided book of about 64 MB: while it works, a
// second line under the progress text says how much of the package is done
// and which file is being written, changing as the work goes and never going
// back.
void ProgressLine(Scenario& s) {
  if (!s.Prepare(L"KorvaneUpdate.exe", {{L"large.dat", L"updd.dat"}})) return;
  s.Check(CopyTree(s.Fixture(L"large\\install"), s.Install(L"D")) && SetAppPath("KorvaneD.exe", s.InstallAnsi(L"D")),
          "the large installation and its App Paths key");
  if (!s.Start()) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  if (!s.Answer(Question(Confirmation("Korvane D", s.InstallAnsi(L"D"))), "row 4 question", IDOK)) return;
  // Read the box until the outcome shows: every progress line, in order.
  const std::string head = kProgress + "\r\n";
  std::vector<int> percents;
  bool namesTheBook = true, readable = true, shot = false;
  std::string odd;  // the first line that does not read as it should
  const DWORD start = GetTickCount();
  std::string text;
  while (GetTickCount() - start < 4 * UiTimeoutMs()) {
    text = ReadTextBox(s.dialog());
    if (text == kSucceeded || text.rfind(kFailed, 0) == 0) break;
    if (text.rfind(head, 0) == 0) {
      int percent = -1;
      char name[64] = {};
      const bool read = sscanf(text.c_str() + head.size(), "%d%%  %63s", &percent, name) == 2;
      if ((!read || std::string(name) != "data\\div.bin") && odd.empty()) odd = text.substr(head.size());
      readable = readable && read;
      namesTheBook = namesTheBook && std::string(name) == "data\\div.bin";
      if (percents.empty() || percents.back() != percent) percents.push_back(percent);
      if (!shot && percent > 0 && percent < 100) {
        s.Screenshot(L"progress.png");
        shot = true;
      }
    }
    Sleep(40);
  }
  std::string seen;
  for (int percent : percents) seen += " " + std::to_string(percent);
  s.Check(readable && namesTheBook,
          "the line reads \"NN%  data\\div.bin\"" + (odd.empty() ? std::string() : " (seen [" + odd + "])"));
  s.Check(percents.size() >= 2, "the figure read at least twice, changing (seen:" + seen + ")");
  bool rising = true;
  for (size_t i = 1; i < percents.size(); ++i) rising = rising && percents[i] > percents[i - 1];
  s.Check(rising && !percents.empty() && percents.back() <= 100, "the figure only grows");
  if (!s.Answer(Notice(kSucceeded), "row 4 updated", IDOK)) return;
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
  s.Check(SetAppPath("KorvaneA.exe", s.InstallAnsi(L"A")), "App Paths key set");
  if (!s.Start(L"", elsewhere)) return;
  if (!s.Answer(Notice(kGreeting), "greeting", IDOK)) return;
  if (!s.Answer(Question(Confirmation("Korvane A", s.InstallAnsi(L"A"))), "row 1 found beside the updater", IDOK)) {
    return;
  }
  if (!s.Answer(Notice(kSucceeded), "updated from the package beside the updater", IDOK)) return;
  s.ExpectQuietExit(kSucceeded);
  s.ExpectUpdated(L"A");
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
    {L"progress_line", ProgressLine},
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
    if (GetACP() != 932) scenario.Check(false, "Wine runs with the ANSI code page 932");
    // Each build of the driver drives the updater of the same build.
    DWORD binaryType = 0;
    scenario.Check(GetBinaryTypeW(argv[3], &binaryType) && binaryType == kOwnBinaryType,
                   std::string("the updater is an ") + kOwnBuild + " program like this driver");
    entry.run(scenario);
    scenario.Stop();
    printf(scenario.failures() == 0 ? "PASS\n" : "FAIL (%d)\n", scenario.failures());
    return scenario.failures();
  }
  printf("unknown scenario\n");
  return 100;
}
