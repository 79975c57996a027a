// Unit tests of the updater's dialog procedure, prompts and registry lookup,
// run under Wine with the updater's own dialog resource. The test thread plays
// the updater's main thread (it pumps the dialog's messages and clicks); a
// worker thread runs the prompt, as in the program.
#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "shell/apply_display.h"
#include "shell/command_line.h"
#include "shell/dialog.h"
#include "shell/failure_notice.h"
#include "shell/install_location.h"
#include "shell/prompt.h"
#include "shell/update_driver.h"
#include "shell/update_log.h"
#include "stream/sjis_wide_win32.h"
#include "stream/text_buffer.h"
#include "update/file_holder_win32.h"
#include "update/file_system.h"
#include "update/hold_wait.h"

namespace {

const Edition kTestEdition = {"Korvane T", "updt.dat", "KorvaneTest.exe", "KORVANETEST.EXE"};
const wchar_t kTestKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KorvaneTest.exe";

// UTF-16 text in Shift-JIS, as the expected texts are written ("?" for a
// character that code page 932 lacks).
std::string Sjis(const std::wstring& wide) {
  const auto sjis = SjisFromWide(wide.c_str(), false);
  return sjis ? sjis.get() : "(out of memory)";
}

std::wstring Wide(const std::string& sjis) {
  const WideText wide = WideFromSjis(sjis.c_str());
  return wide ? wide.get() : L"(no Shift-JIS)";
}

// The box's text as the wide call reads it, in Shift-JIS.
std::wstring WideBoxText() {
  wchar_t text[2048] = {};
  GetWindowTextW(GetDlgItem(MainDialog, IDC_MESSAGE), text, 2048);
  return text;
}
std::string BoxText() { return Sjis(WideBoxText()); }

bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(MainDialog, id)) != FALSE; }

void Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// A worker thread running one call while the test thread pumps messages.
class Worker {
 public:
  explicit Worker(std::function<int32_t()> work) : work_(std::move(work)) {
    thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Run, this, 0, nullptr));
  }
  ~Worker() {
    WaitUntilDone(5000);
    CloseHandle(thread_);
  }
  bool WaitUntilDone(DWORD ms) {
    for (DWORD waited = 0; waited <= ms; waited += 10) {
      if (WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0) return true;
      Pump();
      Sleep(10);
    }
    return false;
  }
  // Pumps until the box shows `text` with the buttons as given.
  bool WaitForPrompt(const std::string& text, bool ok, bool cancel) {
    for (int i = 0; i < 500; ++i) {
      Pump();
      if (BoxText() == text && Enabled(IDOK) == ok && Enabled(IDCANCEL) == cancel && PromptEvent != nullptr) {
        return true;
      }
      Sleep(10);
    }
    return false;
  }
  int32_t result() const { return result_; }

 private:
  static unsigned __stdcall Run(void* self) {
    auto* worker = static_cast<Worker*>(self);
    worker->result_ = worker->work_();
    return 0;
  }
  std::function<int32_t()> work_;
  HANDLE thread_ = nullptr;
  int32_t result_ = -100;
};

// One dialog for the whole suite (showing and destroying a window costs Wine
// seconds without a window manager); each test starts from the dialog's
// initial state.
class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    AppInstance = GetModuleHandleW(nullptr);
    MainDialog = CreateDialogParamW(AppInstance, MAKEINTRESOURCEW(IDD_UPDATER), nullptr, DialogProc, 0);
    ShowWindow(MainDialog, SW_SHOWNORMAL);
  }
  static void TearDownTestSuite() {
    DestroyWindow(MainDialog);
    MainDialog = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(MainDialog, nullptr);
    SetDlgItemTextW(MainDialog, IDC_MESSAGE, L"");
    EnableWindow(GetDlgItem(MainDialog, IDOK), TRUE);
    EnableWindow(GetDlgItem(MainDialog, IDCANCEL), TRUE);
    ButtonResult = kButtonOther;
    PromptEvent = nullptr;
    Pump();
  }
  void TearDown() override {
    Pump();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestKey);
  }
};

// A command that reaches the dialog procedure: a click records its button and
// wakes the waiting prompt, if any; Cancel while the Cancel button is disabled
// (the close box during a notice, where the platform turns it into Cancel) is
// no answer; the text box's notifications are not buttons.
TEST_F(ShellTest, CommandsRecordTheButtonAndWakeTheWaitingPrompt) {
  constexpr int32_t kUnanswered = 77;  // no command records this
  struct Case {
    const char* label;
    WPARAM command;
    bool cancelEnabled;
    bool promptWaits;
    INT_PTR handled;
    int32_t recorded;
    bool wakes;
  };
  const Case cases[] = {
      {"OK", MAKEWPARAM(IDOK, BN_CLICKED), true, true, TRUE, kButtonOk, true},
      {"Cancel", MAKEWPARAM(IDCANCEL, BN_CLICKED), true, true, TRUE, kButtonCancel, true},
      {"another id", MAKEWPARAM(7, BN_CLICKED), true, true, TRUE, kButtonOther, true},
      {"Cancel while no prompt waits", MAKEWPARAM(IDCANCEL, BN_CLICKED), true, false, TRUE, kButtonCancel, false},
      {"Cancel while Cancel is disabled", MAKEWPARAM(IDCANCEL, BN_CLICKED), false, true, TRUE, kUnanswered, false},
      {"a notification of the text box", MAKEWPARAM(IDC_MESSAGE, EN_CHANGE), true, true, FALSE, kUnanswered, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EnableWindow(GetDlgItem(MainDialog, IDCANCEL), c.cancelEnabled);
    ButtonResult = kUnanswered;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PromptEvent = c.promptWaits ? event : nullptr;
    EXPECT_EQ(DialogProc(MainDialog, WM_COMMAND, c.command, 0), c.handled);
    EXPECT_EQ(ButtonResult, c.recorded);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.wakes ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(PromptEvent, c.promptWaits && !c.wakes ? event : nullptr) << "a signalled event is taken out";
    PromptEvent = nullptr;
    CloseHandle(event);
  }
}

// The progress message shows the newest text that the worker left, and takes
// it; once the progress is over a late message changes nothing, and a message
// that finds no text is harmless.
TEST_F(ShellTest, ProgressMessageShowsTheNewestTextWhileTheProgressIsOn) {
  auto leave = [](const char* text) { free(ProgressText.exchange(_strdup(text))); };
  ProgressShown = true;
  leave("7%");
  leave("17%");
  EXPECT_EQ(DialogProc(MainDialog, kProgressMessage, 0, 0), TRUE);
  EXPECT_EQ(BoxText(), "17%");
  EXPECT_EQ(ProgressText.load(), nullptr);
  EXPECT_EQ(DialogProc(MainDialog, kProgressMessage, 0, 0), TRUE);
  EXPECT_EQ(BoxText(), "17%");
  ProgressShown = false;
  leave("26%");
  EXPECT_EQ(DialogProc(MainDialog, kProgressMessage, 0, 0), TRUE);
  EXPECT_EQ(BoxText(), "17%");
  EXPECT_EQ(ProgressText.load(), nullptr);
}

TEST_F(ShellTest, DestroyPostsTheQuitMessage) {
  // Called directly: the dialog itself stays for the other tests.
  EXPECT_EQ(DialogProc(MainDialog, WM_DESTROY, 0, 0), TRUE);
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 0u);
}

TEST_F(ShellTest, PromptModesSetTheButtonsAndTheAnswerEndsThePrompt) {
  struct Case {
    const char* label;
    int32_t mode;
    bool cancelEnabled;
    std::function<void()> answer;
    int32_t result;
  };
  const Case cases[] = {
      {"notice, OK", kPromptNotice, false, [] { SendMessageW(GetDlgItem(MainDialog, IDOK), BM_CLICK, 0, 0); },
       kButtonOk},
      {"question, OK", kPromptQuestion, true, [] { SendMessageW(GetDlgItem(MainDialog, IDOK), BM_CLICK, 0, 0); },
       kButtonOk},
      {"question, Cancel", kPromptQuestion, true,
       [] { SendMessageW(GetDlgItem(MainDialog, IDCANCEL), BM_CLICK, 0, 0); }, kButtonCancel},
      {"question, close box", kPromptQuestion, true, [] { PostMessageW(MainDialog, WM_SYSCOMMAND, SC_CLOSE, 0); },
       kButtonCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Worker worker([&c] { return ShowPrompt("テスト\\表示", c.mode); });
    ASSERT_TRUE(worker.WaitForPrompt("テスト\\表示", true, c.cancelEnabled));
    c.answer();
    ASSERT_TRUE(worker.WaitUntilDone(5000));
    EXPECT_EQ(worker.result(), c.result);
    EXPECT_EQ(BoxText(), "") << "the box is emptied once answered";
    EXPECT_EQ(PromptEvent, nullptr);
    EXPECT_TRUE(Enabled(IDOK));
    EXPECT_EQ(Enabled(IDCANCEL), c.cancelEnabled) << "the buttons stay as the prompt set them";
  }
}

TEST_F(ShellTest, ClickWhileNoPromptWaitsDoesNotReleaseALaterPrompt) {
  SendMessageW(GetDlgItem(MainDialog, IDOK), BM_CLICK, 0, 0);
  Pump();
  EXPECT_EQ(ButtonResult, kButtonOk);
  Worker worker([] { return ShowPrompt("later", kPromptQuestion); });
  ASSERT_TRUE(worker.WaitForPrompt("later", true, true));
  // The earlier click was spent: only this test's click below releases the
  // worker, with its own answer.
  SendMessageW(GetDlgItem(MainDialog, IDCANCEL), BM_CLICK, 0, 0);
  ASSERT_TRUE(worker.WaitUntilDone(5000));
  EXPECT_EQ(worker.result(), kButtonCancel);
}

TEST_F(ShellTest, StatusMessageShowsTheTableTextAndTheSystemText) {
  const std::string table = "Korvaneアプリケーションが見つかりません。\r\n手動でインストール先を指定してください";
  struct Case {
    const wchar_t* systemText;
    std::string shown;
  };
  for (const Case& c : {Case{nullptr, table}, Case{L"システム\r\n", table + "\r\nError:システム\r\n"}}) {
    SCOPED_TRACE(c.shown);
    Worker worker([&c] {
      ShowStatusMessage(kStatusNotFound, c.systemText);
      return 0;
    });
    ASSERT_TRUE(worker.WaitForPrompt(c.shown, true, false));
    SendMessageW(GetDlgItem(MainDialog, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(worker.WaitUntilDone(5000));
  }
}

// Every code of the table has a text of its own, and no other code has one.
TEST_F(ShellTest, StatusTableHasATextForEachCodeAndNoOther) {
  std::set<std::string> texts;
  for (int32_t code = 0; code < kStatusCount; ++code) {
    ASSERT_NE(StatusText(code), nullptr) << code;
    EXPECT_NE(StatusText(code)[0], '\0') << code;
    EXPECT_TRUE(texts.insert(StatusText(code)).second) << code << ": the text of another code";
  }
  for (int32_t code : {-1, kStatusCount, INT32_MAX}) EXPECT_EQ(StatusText(code), nullptr) << code;
}

// The progress line: the engine's share of the work and the file, changing at
// most a few times a second; a wait for a held file, and its end as the
// engine reports it, at once.
TEST_F(ShellTest, ProgressLineSaysWhichFileTheRunWaitsFor) {
  ApplyDisplay display;
  UpdateOptions options;
  BeginApplyDisplay(&display, &options);
  EXPECT_EQ(BoxText(), kProgressText);
  EXPECT_FALSE(Enabled(IDOK));
  EXPECT_FALSE(Enabled(IDCANCEL));
  EXPECT_TRUE(ProgressShown);
  const std::string head = std::string(kProgressText) + "\r\n";
  struct Step {
    const char* label;
    UpdateProgress progress;
    std::string shown;
  };
  const Step steps[] = {
      {"the first step shows at once",
       {0, kStepCommandStarted, -1, "data\\div.bin", 3, kPhaseChanging},
       head + "3%  data\\div.bin"},
      {"a wait shows at once",
       {-1, kStepWaitingForFile, -1, "book\\jsk.bin", 3, kPhaseChanging},
       head + "3%  待機中: book\\jsk.bin"},
      {"its end goes back to the command's line at once, not to the held file's",
       {-1, kStepWaitEnded, -1, "book\\jsk.bin", 4, kPhaseChanging, kHoldFreed, ""},
       head + "4%  data\\div.bin"},
      {"the run is final (shown when its time comes)", {-1, kStepCommitted, -1, nullptr, 100, kPhaseCommitted}, ""},
      {"a wait after it, the figure as it was",
       {-1, kStepWaitingForFile, -1, "data\\div.bin.1.kvold", 99, kPhaseCommitted},
       head + "100%  待機中: data\\div.bin.1.kvold"},
      {"a wait given up ends at once too",
       {-1, kStepWaitEnded, -1, "data\\div.bin.1.kvold", 99, kPhaseCommitted, kHoldGaveUp, "Scanner.exe"},
       head + "100%  data\\div.bin"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    options.onProgress(options.context, &step.progress);
    Pump();
    if (!step.shown.empty()) {
      EXPECT_EQ(BoxText(), step.shown);
    }
  }
  EXPECT_EQ(display.phase, kPhaseCommitted);
  EndApplyDisplay(&display);
  EXPECT_EQ(BoxText(), head + "100%  data\\div.bin");
  EXPECT_FALSE(ProgressShown);
  EXPECT_EQ(ProgressText.load(), nullptr);
}

// The end of the display: after a run that the engine reported final, its
// 100 % line stands in the box before the outcome is written (whether or not
// the line had been handed over); after a failed run the box keeps what it
// showed. A progress message still on its way changes nothing either way.
TEST_F(ShellTest, OneHundredPercentStandsBeforeTheOutcomeOfAFinalRunOnly) {
  const std::string head = std::string(kProgressText) + "\r\n";
  struct Case {
    const char* label;
    UpdateProgress last;
    std::string shown;  // "": what the box showed before the end
  };
  const Case cases[] = {
      {"final", {-1, kStepCommitted, -1, nullptr, 100, kPhaseCommitted}, head + "100%  readme.txt"},
      {"failed and undone", {0, kStepCommandUndone, -1, nullptr, 57, kPhaseUndoing}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ApplyDisplay display;
    UpdateOptions options;
    BeginApplyDisplay(&display, &options);
    const UpdateProgress first{0, kStepCommandStarted, -1, "readme.txt", 40, kPhaseChanging};
    options.onProgress(options.context, &first);
    Pump();
    ASSERT_EQ(BoxText(), head + "40%  readme.txt");
    // The last report comes at once: it may wait for its time or be on its way.
    options.onProgress(options.context, &c.last);
    const std::string before = BoxText();
    EndApplyDisplay(&display);
    const std::string expected = c.shown.empty() ? before : c.shown;
    EXPECT_EQ(BoxText(), expected) << "at the end, before any message is handled";
    Pump();
    EXPECT_EQ(BoxText(), expected) << "after the messages on their way";
    EXPECT_FALSE(ProgressShown);
    EXPECT_EQ(ProgressText.load(), nullptr);
  }
}

// The display takes the run's phase from the engine's reports, whatever the
// step: an interrupted run's undo at the start is no undo of this run.
TEST_F(ShellTest, TheDisplayTakesTheEnginesPhase) {
  const struct {
    UpdateStep step;
    UpdatePhase phase;
  } cases[] = {
      {kStepCommandUndone, kPhaseUndoingInterrupted}, {kStepWaitingForFile, kPhaseUndoingInterrupted},
      {kStepCommandStarted, kPhaseChanging},          {kStepCommandUndone, kPhaseUndoing},
      {kStepWaitingForFile, kPhaseBeforeChanges},     {kStepCommitted, kPhaseCommitted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << ", phase " << c.phase);
    ApplyDisplay display;
    UpdateOptions options;
    BeginApplyDisplay(&display, &options);
    display.phase = c.phase == kPhaseChanging ? kPhaseBeforeChanges : kPhaseChanging;
    const UpdateProgress progress{0, c.step, -1, "readme.txt", 50, c.phase};
    options.onProgress(options.context, &progress);
    EXPECT_EQ(display.phase, c.phase);
    EndApplyDisplay(&display);
    Pump();
  }
}

TEST_F(ShellTest, HeldQuestionNamesTheFileTheProgramAndWhatCancelDoes) {
  const std::string retry = "Korvaneやそのプログラムを終了してから、ＯＫを押してください。";
  struct Case {
    const char* label;
    const char* holder;
    UpdatePhase phase;
    std::string text;
  };
  const Case cases[] = {
      {"before the first change", "", kPhaseBeforeChanges,
       "book\\jsk.bin が他のプログラムで使用中です。\r\n" + retry + "\r\nキャンセルで中止します（変更なし）。"},
      {"in the middle, the program named", "将棋ゲーム.exe", kPhaseChanging,
       "book\\jsk.bin が他のプログラム (将棋ゲーム.exe) で使用中です。\r\n" + retry +
           "\r\nキャンセルで中止し、元に戻します。"},
      {"while undoing", "", kPhaseUndoing,
       "book\\jsk.bin が他のプログラムで使用中です。\r\n" + retry +
           "\r\nキャンセルで中断します（次回の実行で元に戻ります）。"},
      {"while an interrupted run is undone", "", kPhaseUndoingInterrupted,
       "book\\jsk.bin が他のプログラムで使用中です。\r\n" + retry +
           "\r\nキャンセルで中断します（前回の更新は次回の実行で元に戻ります）。"},
      {"after the commit", "", kPhaseCommitted,
       "book\\jsk.bin が他のプログラムで使用中です。\r\n" + retry +
           "\r\nキャンセルで終了します（更新は完了しています）。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TextBuffer question;
    ASSERT_EQ(ComposeHeldQuestion("book\\jsk.bin", c.holder, c.phase, &question), 0);
    EXPECT_EQ(std::string(question.text), c.text);
  }
}

// The question in the middle of an apply: the progress display is off while
// it shows (a progress text on its way does not write over it), OK waits
// again and Cancel gives up; either way the progress comes back as it was,
// both buttons disabled.
TEST_F(ShellTest, HeldQuestionInTheMiddleOfTheProgress) {
  struct Case {
    const char* label;
    int button;
    bool again;
    UpdatePhase phase;  // as the engine asks
    const char* line;
  };
  const Case cases[] = {
      {"OK", IDOK, true, kPhaseChanging, "42%  待機中: book\\jsk.bin"},
      {"Cancel while an interrupted run is undone", IDCANCEL, false, kPhaseUndoingInterrupted, "42%  data\\div.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ApplyDisplay display;
    UpdateOptions options;
    BeginApplyDisplay(&display, &options);
    display.percent = 42;
    display.phase = kPhaseChanging;
    strcpy(display.target, "data\\div.bin");
    // A progress text on its way: its message arrives once the question shows.
    free(ProgressText.exchange(_strdup("stale")));
    PostMessageW(MainDialog, kProgressMessage, 0, 0);
    Worker worker([&options, &c] { return options.onHeld(options.context, "book\\jsk.bin", "", c.phase) ? 1 : 0; });
    // The worker turns the display off before it writes the question (which
    // waits for this thread): a text left after that is not shown either.
    for (int i = 0; i < 500 && ProgressShown; ++i) Sleep(10);
    EXPECT_FALSE(ProgressShown);
    free(ProgressText.exchange(_strdup("late")));
    PostMessageW(MainDialog, kProgressMessage, 0, 0);
    TextBuffer question;
    ASSERT_EQ(ComposeHeldQuestion("book\\jsk.bin", "", c.phase, &question), 0);
    ASSERT_TRUE(worker.WaitForPrompt(question.text, true, true));
    EXPECT_FALSE(ProgressShown) << "the progress display is off while the question shows";
    Pump();
    EXPECT_EQ(BoxText(), question.text) << "nothing writes over the question";
    SendMessageW(GetDlgItem(MainDialog, c.button), BM_CLICK, 0, 0);
    ASSERT_TRUE(worker.WaitUntilDone(5000));
    EXPECT_EQ(worker.result(), c.again ? 1 : 0);
    Pump();
    EXPECT_EQ(BoxText(), std::string(kProgressText) + "\r\n" + c.line);
    EXPECT_FALSE(Enabled(IDOK));
    EXPECT_FALSE(Enabled(IDCANCEL));
    EXPECT_TRUE(ProgressShown);
    EXPECT_EQ(display.phase, c.phase);
    EndApplyDisplay(&display);
  }
}

RM_PROCESS_INFO Holder(DWORD processId, const wchar_t* app, RM_APP_TYPE type, const wchar_t* service = L"") {
  RM_PROCESS_INFO info = {};
  info.Process.dwProcessId = processId;
  wcsncpy(info.strAppName, app, CCH_RM_MAX_APP_NAME);
  wcsncpy(info.strServiceShortName, service, CCH_RM_MAX_SVC_NAME);
  info.ApplicationType = type;
  return info;
}

// The Restart Manager's list, as a test hands it over (Wine's lists nobody).
TEST_F(ShellTest, HolderNamesPickedFromTheRestartManagersList) {
  constexpr DWORD kOwn = 77;
  struct Case {
    const char* label;
    std::vector<RM_PROCESS_INFO> list;
    int32_t size;
    bool named;
    std::string name;
  };
  const Case cases[] = {
      {"nobody", {}, 256, false, ""},
      {"the game", {Holder(10, L"Korvane A", RmMainWindow)}, 256, true, "Korvane A"},
      {"a Japanese name", {Holder(10, L"将棋ゲーム", RmMainWindow)}, 256, true, "将棋ゲーム"},
      {"this process only", {Holder(kOwn, L"Korvane Update", RmMainWindow)}, 256, false, ""},
      {"without any name", {Holder(10, L"", RmUnknownApp)}, 256, false, ""},
      {"a service by its short name", {Holder(10, L"", RmService, L"WinDefend")}, 256, true, "WinDefend"},
      {"programs a player can close first",
       {Holder(10, L"Scanner Service", RmService), Holder(11, L"Korvane A", RmMainWindow),
        Holder(12, L"System", RmCritical), Holder(13, L"Indexer", RmConsole)},
       256,
       true,
       "Korvane A, Indexer, Scanner Service, System"},
      {"each name once",
       {Holder(10, L"Korvane A", RmMainWindow), Holder(11, L"Korvane A", RmMainWindow)},
       256,
       true,
       "Korvane A"},
      {"a second name that does not fit is left out",
       {Holder(10, L"Alpha", RmMainWindow), Holder(11, L"Beta", RmMainWindow)},
       8,
       true,
       "Alpha"},
      {"a first name that does not fit is cut between characters",
       {Holder(10, L"将棋ゲーム", RmMainWindow)},
       6,
       true,
       "将棋"},
      {"no room", {Holder(10, L"Korvane A", RmMainWindow)}, 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    char name[256];
    memset(name, 'x', sizeof name);
    EXPECT_EQ(PickFileHolderNames(c.list.data(), static_cast<uint32_t>(c.list.size()), kOwn, name, c.size), c.named);
    EXPECT_EQ(std::string(name), c.name);
  }
}

// Asked for real, the Restart Manager names nobody for a file that only this
// process holds (it is left out on Windows; Wine lists nobody at all), nor
// for a file that is not there, and the name comes back empty. Naming a
// program is PickFileHolderNames' part, tested above.
// Which errors of a file call count as another program's hold.
TEST(HoldErrorTest, WhichErrorsAreHolds) {
  struct Case {
    DWORD error;
    bool heldNow, hold;
  } cases[] = {
      {ERROR_SHARING_VIOLATION, false, true}, {ERROR_LOCK_VIOLATION, false, true},
      {ERROR_ACCESS_DENIED, true, true},    // replacing a file that is held
      {ERROR_ACCESS_DENIED, false, false},  // a read-only file, or no right to it
      {ERROR_FILE_NOT_FOUND, false, false},   {ERROR_DISK_FULL, false, false},
      {ERROR_SUCCESS, true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHoldError(c.error, c.heldNow), c.hold) << c.error << " " << c.heldNow;
}

TEST_F(ShellTest, DescribeFileHolderNamesNoOtherProgram) {
  char folder[MAX_PATH], path[MAX_PATH + 32];
  ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
  snprintf(path, sizeof path, "%sコ保持テスト.bin", folder);
  HANDLE held = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  char name[256] = "sentinel";
  EXPECT_FALSE(DescribeFileHolder(path, name, sizeof name));
  EXPECT_STREQ(name, "");
  CloseHandle(held);
  strcpy(name, "sentinel");
  EXPECT_FALSE(DescribeFileHolder("no-such-folder\\no-such-file.bin", name, sizeof name));
  EXPECT_STREQ(name, "");
}

// UTF-16 as UTF-8, as the log writes it.
std::string Utf8(const std::wstring& wide) {
  std::string utf8(wide.size() * 4 + 1, '\0');
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(length > 0 ? static_cast<size_t>(length) - 1 : 0);
  return utf8;
}

// The system's words for a file error, which the notices and the support log
// show, reach the engine's texts in Shift-JIS: the words of the system's own
// language where code page 932 writes them, else its English ones; never the
// bytes of another ANSI code page read as Shift-JIS. Run under each locale of
// the unit tests.
TEST(FileErrorTextTest, TheSystemsWordsInShiftJisWhateverTheCodePage) {
  const auto systemWords = [](DWORD code, DWORD language) {
    wchar_t words[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language, words, 512,
                   nullptr);
    return std::wstring(words);
  };
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
    char text[256];
    ASSERT_EQ(DescribeFileError(static_cast<int32_t>(code), text, sizeof text), text);
    const WideText decoded = WideFromSjis(text);
    ASSERT_TRUE(decoded) << code << ": no Shift-JIS";
    const std::wstring shown = decoded.get();
    ASSERT_FALSE(shown.empty()) << code;
    bool found = false;
    for (const std::wstring& words :
         {systemWords(code, 0), systemWords(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US))}) {
      // The whole of the system's text but its closing period and line break.
      found = found || (words.compare(0, shown.size(), shown) == 0 &&
                        words.find_first_not_of(L".\x3002\r\n", shown.size()) == std::wstring::npos);
    }
    EXPECT_TRUE(found) << code << ": [" << Utf8(shown) << "] is not the system's words [" << Utf8(systemWords(code, 0))
                       << "]";
  }
  char text[64];
  EXPECT_STREQ(DescribeFileError(0x2000ABCD, text, sizeof text), "system error 536914893");
}

// Writes the test edition's App Paths key with its "Path" value: `data`'s
// bytes (UTF-16, as the registry keeps texts) and `type`; no value when
// `data` is null.
void SetTestPath(const std::wstring* data, DWORD type, DWORD bytes) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (data != nullptr) {
    EXPECT_EQ(RegSetValueExW(key, L"Path", 0, type, reinterpret_cast<const BYTE*>(data->c_str()), bytes),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

// The App Paths "Path" value, without browsing: read through the wide call,
// the folder goes to the engine in Shift-JIS whatever the system's code page,
// and one whose name code page 932 cannot hold is refused (kept only to be
// shown) rather than handed on as another name.
TEST_F(ShellTest, RegistryGivesTheFolderAsStored) {
  struct Case {
    const char* label;
    bool createKey;
    DWORD type;
    const wchar_t* data;  // no value when null
    bool withNul;
    int32_t result;
    const char* folder;  // the engine's bytes (or, refused, as shown); null: not looked at
  };
  const Case cases[] = {
      {"no key", false, REG_SZ, nullptr, true, kStatusNotFound, nullptr},
      {"key without Path", true, REG_SZ, nullptr, true, kStatusNotFound, nullptr},
      {"empty Path", true, REG_SZ, L"", true, kStatusOk, ""},
      {"folder", true, REG_SZ, L"C:\\Games\\Korvane", true, kStatusOk, "C:\\Games\\Korvane"},
      {"Japanese folder, a second byte 0x5C among them", true, REG_SZ, L"C:\\ソフト\\将棋表", true, kStatusOk,
       "C:\\ソフト\\将棋表"},
      {"expandable text, taken as stored", true, REG_EXPAND_SZ, L"C:\\Korvane", true, kStatusOk, "C:\\Korvane"},
      {"stored without its NUL", true, REG_SZ, L"D:\\K", false, kStatusOk, "D:\\K"},
      {"a value that is no text", true, REG_BINARY, L"D:\\K", true, kStatusNotFound, nullptr},
      {"Korean folder", true, REG_SZ, L"C:\\게임\\Korvane", true, kStatusFolderNameUnsupported, "C:\\??\\Korvane"},
      {"a letter that code page 932 lacks (or would write as another)", true, REG_SZ, L"C:\\Café", true,
       kStatusFolderNameUnsupported, nullptr},
      {"Devanagari folder", true, REG_SZ, L"C:\\खेल", true, kStatusFolderNameUnsupported, "C:\\???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestKey);
    std::wstring data = c.data != nullptr ? c.data : L"";
    if (c.createKey) {
      SetTestPath(c.data != nullptr ? &data : nullptr, c.type,
                  static_cast<DWORD>(sizeof(wchar_t) * (data.size() + (c.withNul ? 1 : 0))));
    }
    TextBuffer folder, utf8;
    ASSERT_EQ(folder.Append("sentinel"), 0);
    EXPECT_EQ(LocateInstallDir(&folder, kTestEdition, false, nullptr, &utf8), c.result);
    if (c.folder != nullptr) {
      EXPECT_STREQ(folder.text, c.folder);
    }
    if (c.result == kStatusOk || c.result == kStatusFolderNameUnsupported) {
      EXPECT_STREQ(utf8.text, Utf8(data).c_str()) << "the log's form, exactly as stored";
    }
    if (c.result == kStatusFolderNameUnsupported) {
      EXPECT_NE(Wide(folder.text), data) << "never the same name: shown only";
    }
    EXPECT_EQ(BoxText(), "") << "nothing is shown without browsing";
  }
}

// With browsing: the code-4 notice with the system's description of the failed
// registry call, then the file dialog; cancelling it gives kStatusCancelled.
TEST_F(ShellTest, MissingPathValueIsReportedThenTheFileDialogOpens) {
  SetTestPath(nullptr, REG_SZ, 0);
  wchar_t* systemText = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0,
                 reinterpret_cast<wchar_t*>(&systemText), 0, nullptr);
  ASSERT_NE(systemText, nullptr);
  const std::string notice = std::string(StatusText(kStatusNotFound)) + "\r\nError:" + Sjis(systemText);
  LocalFree(systemText);

  DWORD workerThread = 0;
  Worker worker([&workerThread] {
    workerThread = GetCurrentThreadId();
    TextBuffer folder;
    return LocateInstallDir(&folder, kTestEdition, true);
  });
  ASSERT_TRUE(worker.WaitForPrompt(notice, true, false));
  SendMessageW(GetDlgItem(MainDialog, IDOK), BM_CLICK, 0, 0);
  HWND fileDialog = nullptr;
  for (int i = 0; i < 500 && fileDialog == nullptr; ++i) {
    Pump();
    EnumThreadWindows(
        workerThread,
        [](HWND window, LPARAM found) {
          if (!IsWindowVisible(window)) return TRUE;
          *reinterpret_cast<HWND*>(found) = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&fileDialog));
    Sleep(10);
  }
  ASSERT_NE(fileDialog, nullptr) << "the open-file dialog appears";
  PostMessageW(fileDialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  ASSERT_TRUE(worker.WaitUntilDone(5000));
  EXPECT_EQ(worker.result(), kStatusCancelled);
}

// The program's Shift-JIS goes to the box through the wide call as code page
// 932 reads it, whatever the system's code page; bytes that are no Shift-JIS
// are shown as its default character rather than losing the text.
TEST_F(ShellTest, TextsReachTheBoxAsCodePage932ReadsThem) {
  SetBoxText(MainDialog, "更新しています。ソ表\\");
  EXPECT_EQ(WideBoxText(), L"更新しています。ソ表\\");
  SetBoxText(MainDialog, "a\x81");  // a lead byte without its second byte
  const std::wstring shown = WideBoxText();
  EXPECT_EQ(shown.substr(0, 1), L"a");
  EXPECT_EQ(shown.size(), 2u) << "the stray byte as one character";
}

// How the box lays out a text: the lines it needs, and the lines it shows.
struct BoxLayout {
  int lines = 0;       // as the box itself breaks the text (EM_GETLINECOUNT)
  int drawnLines = 0;  // as DrawTextW breaks it in the box's font and width
  int shownLines = 0;  // whole lines that the box's formatting rectangle holds
  bool lastCharacterShown = false;
  std::string Describe() const {
    return std::to_string(lines) + " lines in the box (" + std::to_string(drawnLines) + " as drawn), " +
           std::to_string(shownLines) + " shown";
  }
  bool Fits() const { return lines <= shownLines && drawnLines <= shownLines && lastCharacterShown; }
};

// The message box's formatting rectangle, and a device context with the box's
// own font selected (put back when this ends).
class BoxInItsFont {
 public:
  BoxInItsFont() : box_(GetDlgItem(MainDialog, IDC_MESSAGE)), dc_(GetDC(box_)) {
    SendMessageW(box_, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format_));
    old_ = SelectObject(dc_, reinterpret_cast<HFONT>(SendMessageW(box_, WM_GETFONT, 0, 0)));
    GetTextMetricsW(dc_, &metrics_);
  }
  ~BoxInItsFont() {
    SelectObject(dc_, old_);
    ReleaseDC(box_, dc_);
  }
  BoxInItsFont(const BoxInItsFont&) = delete;
  BoxInItsFont& operator=(const BoxInItsFont&) = delete;

  HWND box() const { return box_; }
  HDC dc() const { return dc_; }
  const RECT& format() const { return format_; }
  const TEXTMETRICW& metrics() const { return metrics_; }

 private:
  HWND box_;
  HDC dc_;
  HGDIOBJ old_ = nullptr;
  RECT format_ = {};
  TEXTMETRICW metrics_ = {};
};

BoxLayout LayOut(const std::string& sjis) {
  BoxLayout layout;
  SetBoxText(MainDialog, sjis.c_str());
  const std::wstring text = WideBoxText();
  const BoxInItsFont box;
  const RECT& format = box.format();
  RECT drawn = {0, 0, format.right - format.left, 0};
  DrawTextW(box.dc(), text.c_str(), -1, &drawn, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
  const int lineHeight = box.metrics().tmHeight > 0 ? box.metrics().tmHeight : 1;
  layout.lines = static_cast<int>(SendMessageW(box.box(), EM_GETLINECOUNT, 0, 0));
  layout.drawnLines = (drawn.bottom - drawn.top + lineHeight - 1) / lineHeight;
  layout.shownLines = (format.bottom - format.top) / lineHeight;
  // Where the box puts the last character: on a line that it shows whole.
  const LRESULT at = text.empty() ? 0 : SendMessageW(box.box(), EM_POSFROMCHAR, text.size() - 1, 0);
  const int y = static_cast<short>(HIWORD(at));
  layout.lastCharacterShown = text.empty() || (at != -1 && y >= format.top && y + lineHeight <= format.bottom);
  return layout;
}

// Counts the texts that do not fit the box; the first such is described.
struct FitCount {
  int texts = 0, misfits = 0, mostLines = 0, shownLines = 0;
  std::string first;
  void Check(const std::string& sjis, const std::string& label) {
    ++texts;
    const BoxLayout layout = LayOut(sjis);
    mostLines = std::max(mostLines, std::max(layout.lines, layout.drawnLines));
    shownLines = layout.shownLines;
    if (layout.Fits()) return;
    if (misfits++ == 0) {
      std::wstring escaped;
      for (wchar_t c : Wide(sjis))
        escaped += c == L'\r' ? std::wstring(L"\\r") : c == L'\n' ? L"\\n" : std::wstring(1, c);
      first = label + ": " + layout.Describe() + ": [" + Utf8(escaped) + "]";
    }
  }
};

// The longest names that the engine puts in a report's field (kNameFieldSize
// bytes with the NUL), of the kinds that take the most room: wide letters,
// double-byte characters, a line's words with spaces, half-width katakana,
// bytes shown as "\xNN" (line breaks, escapes, bytes that are no text).
std::vector<std::string> LongestNames() {
  const size_t longest = kNameFieldSize - 1;
  std::string wide(longest, 'W'), kanji, words, katakana(longest, '\xB1'), escaped;
  while (escaped.size() < longest) escaped += "\r\n\x1B\xFF";
  escaped.resize(longest);
  while (kanji.size() + 2 <= longest) kanji += "漢";
  while (kanji.size() < longest) kanji += "W";
  while (words.size() < longest) words += words.size() % 12 == 11 ? ' ' : 'M';
  words.resize(longest);
  return {wide, kanji, words, katakana, escaped};
}

// The dialog's font and box, for the record.
void PrintBoxMetrics() {
  const BoxInItsFont box;
  wchar_t face[64] = {};
  GetTextFaceW(box.dc(), 64, face);
  SIZE w = {}, kanji = {};
  GetTextExtentPoint32W(box.dc(), L"W", 1, &w);
  GetTextExtentPoint32W(box.dc(), L"漢", 1, &kanji);
  const RECT& format = box.format();
  printf("ANSI code page %u; the box: %ld x %ld pixels; font %s, line %ld pixels, W %ld, 漢 %ld pixels\n", GetACP(),
         format.right - format.left, format.bottom - format.top, Utf8(face).c_str(), box.metrics().tmHeight, w.cx,
         kanji.cx);
}

// The code page that the run means (run_wine.sh's KORVANE_CODE_PAGE; 932
// unless the tests run as on another Windows): the tests above and below
// pass under it.
TEST(CodePageTest, TheSystemsCodePageIsTheOneMeant) {
  char meant[16] = {};
  const DWORD length = GetEnvironmentVariableA("KORVANE_CODE_PAGE", meant, sizeof meant);
  EXPECT_EQ(GetACP(), length > 0 && length < sizeof meant ? static_cast<UINT>(atoi(meant)) : 932u);
}

// Every text that names a file, a program or a folder fits the box, last line
// included, with the longest names that the engine reports (and a long
// installation folder): measured in the dialog's own font and box, both as
// the box breaks the lines and as DrawTextW does.
TEST_F(ShellTest, EveryTextFitsTheBoxWithTheLongestNames) {
  PrintBoxMetrics();
  const std::vector<std::string> names = LongestNames();
  std::vector<std::string> holders = names;
  holders.push_back("");

  FitCount held;
  for (const std::string& name : names) {
    for (const std::string& holder : holders) {
      for (int phase = kPhaseBeforeChanges; phase <= kPhaseCommitted; ++phase) {
        TextBuffer question;
        ASSERT_EQ(ComposeHeldQuestion(name.c_str(), holder.c_str(), static_cast<UpdatePhase>(phase), &question), 0);
        held.Check(question.text, "the held-file question, phase " + std::to_string(phase));
      }
    }
  }
  printf("held-file questions: at most %d lines of %d\n", held.mostLines, held.shownLines);
  EXPECT_EQ(held.misfits, 0) << held.misfits << " of " << held.texts << " questions do not fit; " << held.first;

  FitCount notices;
  const UpdateFolderState states[] = {kFolderAsBefore, kFolderNotRestored, kFolderUntouched, kFolderHeldByAnotherRun};
  for (const std::string& name : names) {
    for (int detail = kDetailNone; detail < kDetailEnd; ++detail) {
      for (UpdateFolderState state : states) {
        UpdateReport report;
        report.result = kUpdateTargetFailed;
        report.detail = static_cast<UpdateDetail>(detail);
        report.folderState = state;
        for (char* field : {report.backupName, report.targetName, report.refusedName, report.holderName,
                            report.sameFileAs, report.unrestoredName, report.unrestoredHolderName}) {
          memcpy(field, name.c_str(), name.size() + 1);
        }
        for (UpdaterLogPlace place : {kLogBesideUpdater, kLogInTemp, kLogNowhere}) {
          TextBuffer notice;
          ASSERT_EQ(ComposeFailureNotice(report, "upda.dat", &notice), 0);
          ASSERT_EQ(AppendLogNotice(place, &notice), 0);
          notices.Check(notice.text, "the failure notice of detail " + std::to_string(detail) + ", folder state " +
                                         std::to_string(state));
        }
      }
    }
  }
  printf("failure notices: at most %d lines of %d\n", notices.mostLines, notices.shownLines);
  EXPECT_EQ(notices.misfits, 0) << notices.misfits << " of " << notices.texts << " notices do not fit; "
                                << notices.first;

  // The progress line, the question that confirms a folder, the notice of a
  // folder that cannot be updated: a folder as long as any (MAX_PATH and
  // more), of each kind of name.
  FitCount others;
  for (const std::string& name : names) {
    ApplyDisplay display;
    display.percent = 100;
    memcpy(display.target, name.c_str(), name.size() + 1);
    for (bool waiting : {false, true}) {
      char* text = ComposeProgressText(display, waiting ? name.c_str() : nullptr);
      ASSERT_NE(text, nullptr);
      others.Check(text, waiting ? "the progress line, waiting" : "the progress line");
      free(text);
    }
    const std::string folder = "C:\\" + name + "\\" + name;
    TextBuffer question;
    ASSERT_EQ(ComposeUpdateQuestion(kTestEdition, folder.c_str(), &question), 0);
    others.Check(question.text, "the question that confirms the folder");
    for (UpdaterLogPlace place : {kLogBesideUpdater, kLogInTemp, kLogNowhere}) {
      TextBuffer refused;
      ASSERT_EQ(ComposeFolderNameNotice(folder.c_str(), &refused), 0);
      ASSERT_EQ(AppendLogNotice(place, &refused), 0);
      others.Check(refused.text, "the notice of a folder that cannot be updated");
    }
  }
  for (UpdaterLogPlace place : {kLogBesideUpdater, kLogInTemp, kLogNowhere}) {
    TextBuffer notice;
    ASSERT_EQ(notice.Append(kNoOwnFolderText), 0);
    ASSERT_EQ(AppendLogNotice(place, &notice), 0);
    others.Check(notice.text, "the notice of an updater that cannot open its own folder");
  }
  for (int32_t code = 0; code < kStatusCount; ++code) others.Check(StatusText(code), "status " + std::to_string(code));
  printf("other texts: at most %d lines of %d\n", others.mostLines, others.shownLines);
  EXPECT_EQ(others.misfits, 0) << others.misfits << " of " << others.texts << " texts do not fit; " << others.first;
}

// The failure notice's last line names the log where the run has one, and
// where neither the updater's folder nor %TEMP% can be written, says that no
// log was written instead of naming a file that is not there.
TEST(UpdaterLogTest, NoticeNamesTheLogOnlyWhereOneWasWritten) {
  const wchar_t* const variables[] = {L"TMP", L"TEMP"};
  std::vector<std::wstring> saved;
  for (const wchar_t* variable : variables) {
    wchar_t value[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableW(variable, value, MAX_PATH + 1);
    saved.push_back(length > 0 && length <= MAX_PATH ? value : L"");
    SetEnvironmentVariableW(variable, L"C:\\korvane-no-such-folder\\temp");
  }
  SupportLog log;
  UpdaterLogPlace place = kLogBesideUpdater;
  EXPECT_EQ(BeginUpdaterLog(&log, "C:\\korvane-no-such-folder\\", true, &place), -1);
  EndSupportLog(&log);
  for (size_t i = 0; i < saved.size(); ++i) {
    SetEnvironmentVariableW(variables[i], saved[i].empty() ? nullptr : saved[i].c_str());
  }
  EXPECT_EQ(place, kLogNowhere);
  const struct {
    UpdaterLogPlace place;
    const char* line;
  } cases[] = {
      {kLogBesideUpdater, "\r\n詳しい記録: 更新プログラムのフォルダの KorvaneUpdate.log"},
      {kLogInTemp, "\r\n詳しい記録: %TEMP%\\KorvaneUpdate.log"},
      {kLogNowhere, "\r\n詳しい記録: 更新プログラムのフォルダにも %TEMP% にも書き込めませんでした"},
  };
  for (const auto& c : cases) {
    TextBuffer notice;
    ASSERT_EQ(AppendLogNotice(c.place, &notice), 0);
    EXPECT_EQ(std::string(notice.text), c.line) << c.place;
  }
}

// What the updater's command line asks for: none is the dialog, /S and
// /quiet in any case (quoted or not) the silent run, /? the usage whatever
// else is there except a silent switch (no window then: bad), and anything
// else is bad.
TEST(CommandLineTest, ReadsTheSwitches) {
  const struct {
    const char* arguments;
    CommandLineRequest request;
  } cases[] = {
      {"", kRequestDialog},       {"   \t ", kRequestDialog},
      {"/S", kRequestSilent},     {"/s", kRequestSilent},
      {"/quiet", kRequestSilent}, {"/QUIET", kRequestSilent},
      {"\"/S\"", kRequestSilent}, {" /S  /quiet ", kRequestSilent},
      {"/?", kRequestUsage},      {"/X /? -S", kRequestUsage},
      {"/S /?", kRequestBad},     {"/? /S", kRequestBad},
      {"/quiet /?", kRequestBad}, {"/S /? /X", kRequestBad},
      {"/X", kRequestBad},        {"/S --apply upda.dat", kRequestBad},
      {"-S", kRequestBad},        {"/S/quiet", kRequestBad},
      {"/silent", kRequestBad},   {"\"\"", kRequestBad},
      {"\"/S", kRequestSilent},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadCommandLine(c.arguments), c.request) << "[" << c.arguments << "]";
  EXPECT_EQ(ReadCommandLine(nullptr), kRequestDialog);
}

// The exit code of a silent run: each edition's from the engine's result and
// what its report says became of the folder, and the run's the gravest of
// its editions'. A folder that an undo could not put back is never reported
// as left as before.
TEST(ExitCodeTest, SaysWhatBecameOfTheFolder) {
  const struct {
    const char* label;
    int32_t result;
    UpdateDetail detail;
    UpdateFolderState state;
    int exitCode;
  } cases[] = {
      {"updated", kUpdateOk, kDetailNone, kFolderAsBefore, kExitDone},
      {"failed, undone", kUpdateTargetFailed, kDetailFileHeld, kFolderAsBefore, kExitFailed},
      {"failed, the undo met a held file", kUpdateTargetFailed, kDetailFileHeld, kFolderNotRestored, kExitNotRestored},
      {"an interrupted run not undone", kUpdateNotUndone, kDetailInterruptedRunNotUndone, kFolderNotRestored,
       kExitNotRestored},
      {"an interrupted run's journal not writable", kUpdateNotUndone, kDetailJournalNotWritable, kFolderUntouched,
       kExitNotRestored},
      {"a player's file under the journal's name", kUpdateNotUndone, kDetailJournalNotAFile, kFolderUntouched,
       kExitFailed},
      {"another run", kUpdateBusy, kDetailBusy, kFolderHeldByAnotherRun, kExitBusy},
  };
  for (const auto& c : cases) {
    UpdateReport report;
    report.result = static_cast<UpdateResult>(c.result);
    report.detail = c.detail;
    report.folderState = c.state;
    EXPECT_EQ(SilentExitCodeOf(c.result, report), c.exitCode) << c.label;
  }
  const int gravest[] = {kExitNotRestored, kExitFailed, kExitBusy, kExitDone};
  for (int a : gravest) {
    for (int b : gravest) {
      const int expected = a == kExitNotRestored || b == kExitNotRestored ? kExitNotRestored
                           : a == kExitFailed || b == kExitFailed         ? kExitFailed
                           : a == kExitBusy || b == kExitBusy             ? kExitBusy
                                                                          : kExitDone;
      EXPECT_EQ(GraverExitCode(a, b), expected) << a << " then " << b;
    }
  }
}

}  // namespace
