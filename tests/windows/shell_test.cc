// Unit tests of the updater's dialog procedure, prompts and registry lookup,
// run under Wine with the updater's own dialog resource. The test thread plays
// the updater's main thread (it pumps the dialog's messages and clicks); a
// worker thread runs the prompt, as in the program.
#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <cstdint>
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
#include "shell/install_location.h"
#include "shell/prompt.h"
#include "stream/text_buffer.h"
#include "update/file_holder_win32.h"
#include "update/hold_wait.h"

namespace {

const Edition kTestEdition = {"Korvane T", "updt.dat", "KorvaneTest.exe", "KORVANETEST.EXE"};
const char kTestKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KorvaneTest.exe";

std::string BoxText() {
  char text[1024] = {};
  GetWindowTextA(GetDlgItem(MainDialog, IDC_MESSAGE), text, sizeof(text));
  return text;
}

bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(MainDialog, id)) != FALSE; }

void Pump() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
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
    AppInstance = GetModuleHandleA(nullptr);
    MainDialog = CreateDialogParamA(AppInstance, MAKEINTRESOURCEA(IDD_UPDATER), nullptr, DialogProc, 0);
    ShowWindow(MainDialog, SW_SHOWNORMAL);
  }
  static void TearDownTestSuite() {
    DestroyWindow(MainDialog);
    MainDialog = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(MainDialog, nullptr);
    SetWindowTextA(GetDlgItem(MainDialog, IDC_MESSAGE), "");
    EnableWindow(GetDlgItem(MainDialog, IDOK), TRUE);
    EnableWindow(GetDlgItem(MainDialog, IDCANCEL), TRUE);
    ButtonResult = kButtonOther;
    PromptEvent = nullptr;
    Pump();
  }
  void TearDown() override {
    Pump();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestKey);
  }
};

std::string WithNul(const char* text) { return std::string(text) + '\0'; }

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
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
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
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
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
      {"notice, OK", kPromptNotice, false, [] { SendMessageA(GetDlgItem(MainDialog, IDOK), BM_CLICK, 0, 0); },
       kButtonOk},
      {"question, OK", kPromptQuestion, true, [] { SendMessageA(GetDlgItem(MainDialog, IDOK), BM_CLICK, 0, 0); },
       kButtonOk},
      {"question, Cancel", kPromptQuestion, true,
       [] { SendMessageA(GetDlgItem(MainDialog, IDCANCEL), BM_CLICK, 0, 0); }, kButtonCancel},
      {"question, close box", kPromptQuestion, true, [] { PostMessageA(MainDialog, WM_SYSCOMMAND, SC_CLOSE, 0); },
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
  SendMessageA(GetDlgItem(MainDialog, IDOK), BM_CLICK, 0, 0);
  Pump();
  EXPECT_EQ(ButtonResult, kButtonOk);
  Worker worker([] { return ShowPrompt("later", kPromptQuestion); });
  ASSERT_TRUE(worker.WaitForPrompt("later", true, true));
  // The earlier click was spent: only this test's click below releases the
  // worker, with its own answer.
  SendMessageA(GetDlgItem(MainDialog, IDCANCEL), BM_CLICK, 0, 0);
  ASSERT_TRUE(worker.WaitUntilDone(5000));
  EXPECT_EQ(worker.result(), kButtonCancel);
}

TEST_F(ShellTest, StatusMessageShowsTheTableTextAndTheSystemText) {
  const std::string table = "Korvaneアプリケーションが見つかりません。\r\n手動でインストール先を指定してください";
  struct Case {
    const char* systemText;
    std::string shown;
  };
  for (const Case& c : {Case{nullptr, table}, Case{"システム\r\n", table + "\r\nError:システム\r\n"}}) {
    SCOPED_TRACE(c.shown);
    Worker worker([&c] {
      ShowStatusMessage(kStatusNotFound, c.systemText);
      return 0;
    });
    ASSERT_TRUE(worker.WaitForPrompt(c.shown, true, false));
    SendMessageA(GetDlgItem(MainDialog, IDOK), BM_CLICK, 0, 0);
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
// most a few times a second; a wait for a held file, and its end, at once.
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
      {"the next step ends it at once",
       {0, kStepTargetMovedAside, -1, "data\\div.bin", 4, kPhaseChanging},
       head + "4%  data\\div.bin"},
      {"the run is final (shown when its time comes)", {-1, kStepCommitted, -1, nullptr, 100, kPhaseCommitted}, ""},
      {"a wait after it, the figure as it was",
       {-1, kStepWaitingForFile, -1, "data\\div.bin.1.kvold", 99, kPhaseCommitted},
       head + "100%  待機中: data\\div.bin.1.kvold"},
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
    strcpy(display.waitingFor, "book\\jsk.bin");
    // A progress text on its way: its message arrives once the question shows.
    free(ProgressText.exchange(_strdup("stale")));
    PostMessageA(MainDialog, kProgressMessage, 0, 0);
    Worker worker([&options, &c] { return options.onHeld(options.context, "book\\jsk.bin", "", c.phase) ? 1 : 0; });
    // The worker turns the display off before it writes the question (which
    // waits for this thread): a text left after that is not shown either.
    for (int i = 0; i < 500 && ProgressShown; ++i) Sleep(10);
    EXPECT_FALSE(ProgressShown);
    free(ProgressText.exchange(_strdup("late")));
    PostMessageA(MainDialog, kProgressMessage, 0, 0);
    TextBuffer question;
    ASSERT_EQ(ComposeHeldQuestion("book\\jsk.bin", "", c.phase, &question), 0);
    ASSERT_TRUE(worker.WaitForPrompt(question.text, true, true));
    EXPECT_FALSE(ProgressShown) << "the progress display is off while the question shows";
    Pump();
    EXPECT_EQ(BoxText(), question.text) << "nothing writes over the question";
    SendMessageA(GetDlgItem(MainDialog, c.button), BM_CLICK, 0, 0);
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

// The App Paths "Path" value, without browsing.
TEST_F(ShellTest, RegistryGivesTheFolderAsStored) {
  struct Case {
    const char* label;
    bool createKey;
    DWORD type;
    std::string data;  // absent value when createKey and data is "-"
    int32_t result;
    const char* folder;
  };
  const Case cases[] = {
      {"no key", false, REG_SZ, "", kStatusNotFound, nullptr},
      {"key without Path", true, REG_SZ, "-", kStatusNotFound, nullptr},
      {"empty Path", true, REG_SZ, WithNul(""), kStatusOk, ""},
      {"folder", true, REG_SZ, WithNul("C:\\Games\\Korvane"), kStatusOk, "C:\\Games\\Korvane"},
      {"Shift-JIS folder", true, REG_SZ, WithNul("C:\\ソフト"), kStatusOk, "C:\\ソフト"},
      {"stored without its NUL", true, REG_BINARY, "D:\\K", kStatusOk, "D:\\K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestKey);
    if (c.createKey) {
      HKEY key;
      ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      if (c.data != "-") {
        RegSetValueExA(key, "Path", 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                       static_cast<DWORD>(c.data.size()));
      }
      RegCloseKey(key);
    }
    TextBuffer folder;
    ASSERT_EQ(folder.Append("sentinel"), 0);
    EXPECT_EQ(LocateInstallDir(&folder, kTestEdition, false), c.result);
    if (c.folder != nullptr) {
      EXPECT_STREQ(folder.text, c.folder);
    }
    EXPECT_EQ(BoxText(), "") << "nothing is shown without browsing";
  }
}

// With browsing: the code-4 notice with the system's description of the failed
// registry call, then the file dialog; cancelling it gives kStatusCancelled.
TEST_F(ShellTest, MissingPathValueIsReportedThenTheFileDialogOpens) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  char* systemText = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0,
                 reinterpret_cast<char*>(&systemText), 0, nullptr);
  ASSERT_NE(systemText, nullptr);
  const std::string notice = std::string(StatusText(kStatusNotFound)) + "\r\nError:" + systemText;
  LocalFree(systemText);

  DWORD workerThread = 0;
  Worker worker([&workerThread] {
    workerThread = GetCurrentThreadId();
    TextBuffer folder;
    return LocateInstallDir(&folder, kTestEdition, true);
  });
  ASSERT_TRUE(worker.WaitForPrompt(notice, true, false));
  SendMessageA(GetDlgItem(MainDialog, IDOK), BM_CLICK, 0, 0);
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
  PostMessageA(fileDialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  ASSERT_TRUE(worker.WaitUntilDone(5000));
  EXPECT_EQ(worker.result(), kStatusCancelled);
}

// What the updater's command line asks for: none is the dialog, /S and
// /quiet in any case (quoted or not) the silent run, /? the usage whatever
// else is there, and anything else is bad.
TEST(CommandLineTest, ReadsTheSwitches) {
  const struct {
    const char* arguments;
    CommandLineRequest request;
  } cases[] = {
      {"", kRequestDialog},       {"   \t ", kRequestDialog},
      {"/S", kRequestSilent},     {"/s", kRequestSilent},
      {"/quiet", kRequestSilent}, {"/QUIET", kRequestSilent},
      {"\"/S\"", kRequestSilent}, {" /S  /quiet ", kRequestSilent},
      {"/?", kRequestUsage},      {"/S /? /X", kRequestUsage},
      {"/X", kRequestBad},        {"/S --apply upda.dat", kRequestBad},
      {"-S", kRequestBad},        {"/S/quiet", kRequestBad},
      {"/silent", kRequestBad},   {"\"\"", kRequestBad},
      {"\"/S", kRequestSilent},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadCommandLine(c.arguments), c.request) << "[" << c.arguments << "]";
  EXPECT_EQ(ReadCommandLine(nullptr), kRequestDialog);
}

}  // namespace
