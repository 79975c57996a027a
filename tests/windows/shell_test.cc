// Unit tests of the updater's dialog procedure, prompts and registry lookup,
// run under Wine with the updater's own dialog resource. The test thread plays
// the updater's main thread (it pumps the dialog's messages and clicks); a
// worker thread runs the prompt, as in the program.
#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "shell/dialog.h"
#include "shell/install_location.h"
#include "shell/prompt.h"
#include "stream/text_buffer.h"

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

TEST_F(ShellTest, ButtonCommandsRecordTheButtonAndWakeTheWaitingPrompt) {
  struct Case {
    WORD id;
    int32_t recorded;
  };
  for (const Case& c : {Case{IDOK, kButtonOk}, Case{IDCANCEL, kButtonCancel}, Case{7, kButtonOther}}) {
    SCOPED_TRACE(c.id);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    PromptEvent = event;
    EXPECT_EQ(DialogProc(MainDialog, WM_COMMAND, MAKEWPARAM(c.id, BN_CLICKED), 0), TRUE);
    EXPECT_EQ(ButtonResult, c.recorded);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(PromptEvent, nullptr) << "the signalled event is taken out";
    CloseHandle(event);
  }
}

TEST_F(ShellTest, ButtonCommandWithoutPromptOnlyRecordsTheButton) {
  EXPECT_EQ(DialogProc(MainDialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0), TRUE);
  EXPECT_EQ(ButtonResult, kButtonCancel);
  EXPECT_EQ(PromptEvent, nullptr);
}

// The close box during a notice (Cancel disabled) arrives as Cancel on some
// platforms; it must neither count as an answer nor wake the prompt.
TEST_F(ShellTest, CancelWhileCancelIsDisabledIsNoAnswer) {
  EnableWindow(GetDlgItem(MainDialog, IDCANCEL), FALSE);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  PromptEvent = event;
  EXPECT_EQ(DialogProc(MainDialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0), TRUE);
  EXPECT_EQ(ButtonResult, kButtonOther);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(PromptEvent, event);
  PromptEvent = nullptr;
  CloseHandle(event);
}

TEST_F(ShellTest, TextBoxNotificationsAreNotButtons) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  PromptEvent = event;
  ButtonResult = kButtonOk;
  EXPECT_EQ(DialogProc(MainDialog, WM_COMMAND, MAKEWPARAM(IDC_MESSAGE, EN_CHANGE), 0), FALSE);
  EXPECT_EQ(ButtonResult, kButtonOk);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(PromptEvent, event);
  PromptEvent = nullptr;
  CloseHandle(event);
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
  EXPECT_FALSE(worker.WaitUntilDone(300)) << "the prompt waits for its own click";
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

TEST_F(ShellTest, StatusTableHoldsSeventeenTexts) {
  EXPECT_STREQ(StatusText(0), "ファイルは正常に更新されました。");
  EXPECT_STREQ(StatusText(13), "アップデートは行われませんでした");
  EXPECT_STREQ(StatusText(16),
               "ファイルへのアクセスに失敗しました。アクセス権限がありません。必ず、Korvaneをインストールしたユーザか"
               "管理者の権限で実行してください。");
  EXPECT_EQ(StatusText(17), nullptr);
  EXPECT_EQ(StatusText(-1), nullptr);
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

}  // namespace
