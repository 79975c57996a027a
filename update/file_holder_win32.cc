// Which program holds a file, as the system's Restart Manager says: loaded at
// run time from the system folder, so that systems without it (before Vista)
// still start, and so that no rstrtmgr.dll that lies beside the updater is
// ever loaded instead.
#include "update/file_holder_win32.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "stream/heap_block.h"
#include "stream/sjis_wide_win32.h"
#include "update/hold_wait.h"

namespace {

// The order in which holders are named: what a player can close first.
int32_t Rank(RM_APP_TYPE type) {
  switch (type) {
    case RmMainWindow:
    case RmOtherWindow:
    case RmConsole:
    case RmExplorer:
    case RmUnknownApp:
      return 0;
    case RmService:
      return 1;
    default:  // RmCritical and anything newer
      return 2;
  }
}
constexpr int32_t kRanks = 3;

// A program's name in the list ("" for none), and its length.
struct WideName {
  const WCHAR* text;
  size_t length;
};

WideName NameOf(const RM_PROCESS_INFO& info) {
  // Fixed arrays that the system fills: never read past them.
  const size_t appLength = wcsnlen(info.strAppName, CCH_RM_MAX_APP_NAME + 1);
  if (appLength > 0) return {info.strAppName, appLength};
  return {info.strServiceShortName, wcsnlen(info.strServiceShortName, CCH_RM_MAX_SVC_NAME + 1)};
}

bool SameName(const WideName& a, const WideName& b) {
  return a.length == b.length && wmemcmp(a.text, b.text, a.length) == 0;
}

// Whether `infos[i]` is named: it has a name and it is not this process.
bool IsNamed(const RM_PROCESS_INFO& info, uint32_t ownProcessId) {
  return NameOf(info).length > 0 && info.Process.dwProcessId != ownProcessId;
}

// Whether a program of the same name as `infos[i]` comes before it in the
// order of naming (rank, then list order).
bool NamedEarlier(const RM_PROCESS_INFO* infos, uint32_t count, uint32_t i, uint32_t ownProcessId) {
  const WideName name = NameOf(infos[i]);
  const int32_t rank = Rank(infos[i].ApplicationType);
  for (uint32_t j = 0; j < count; ++j) {
    const int32_t otherRank = Rank(infos[j].ApplicationType);
    const bool earlier = otherRank < rank || (otherRank == rank && j < i);
    if (earlier && IsNamed(infos[j], ownProcessId) && SameName(NameOf(infos[j]), name)) return true;
  }
  return false;
}

// The Shift-JIS bytes of the first `characters` of `name`.
int32_t SjisLength(const WideName& name, size_t characters) {
  return ShownSjisFromWide(name.text, static_cast<int32_t>(characters), nullptr, 0);
}

// Writes `name` in Shift-JIS, as every text of the updater (a character that
// code page 932 lacks shows as "?"), at `to`, in at most `room` bytes and a
// NUL; with `cut`, as many whole characters as fit. The bytes written, or -1
// when it does not fit (or does not convert).
int32_t PutName(const WideName& name, bool cut, char* to, int32_t room) {
  size_t characters = name.length;
  int32_t bytes = SjisLength(name, characters);
  while (cut && characters > 0 && (bytes <= 0 || bytes > room)) {
    --characters;
    // Never half of a surrogate pair.
    if (characters > 0 && IS_HIGH_SURROGATE(name.text[characters - 1])) --characters;
    bytes = SjisLength(name, characters);
  }
  if (bytes <= 0 || bytes > room) return -1;
  ShownSjisFromWide(name.text, static_cast<int32_t>(characters), to, bytes);
  to[bytes] = '\0';
  return bytes;
}

// The Restart Manager's four calls, from the system's own rstrtmgr.dll.
class RestartManager {
 public:
  RestartManager() {
    char path[MAX_PATH + 32];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    strcpy(path + length, "\\rstrtmgr.dll");
    module_ = LoadLibraryA(path);
    if (module_ == nullptr) return;
    start = Proc<decltype(start)>("RmStartSession");
    registerFiles = Proc<decltype(registerFiles)>("RmRegisterResources");
    getList = Proc<decltype(getList)>("RmGetList");
    end = Proc<decltype(end)>("RmEndSession");
  }
  ~RestartManager() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  RestartManager(const RestartManager&) = delete;
  RestartManager& operator=(const RestartManager&) = delete;

  bool usable() const { return start != nullptr && registerFiles != nullptr && getList != nullptr && end != nullptr; }

  DWORD(WINAPI* start)(DWORD*, DWORD, WCHAR[]) = nullptr;
  DWORD(WINAPI* registerFiles)(DWORD, UINT, LPCWSTR[], UINT, RM_UNIQUE_PROCESS[], UINT, LPCWSTR[]) = nullptr;
  DWORD(WINAPI* getList)(DWORD, UINT*, UINT*, RM_PROCESS_INFO[], LPDWORD) = nullptr;
  DWORD(WINAPI* end)(DWORD) = nullptr;

 private:
  template <typename Function>
  Function Proc(const char* name) {
    // Through void*: a FARPROC is not the function's type.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  HMODULE module_ = nullptr;
};

// `path` (Shift-JIS) as a full wide path, which the Restart Manager wants.
WideText FullWidePath(const char* path) {
  const WideText wide = WideFromSjis(path);
  if (!wide) return nullptr;
  const DWORD fullLength = GetFullPathNameW(wide.get(), 0, nullptr, nullptr);
  if (fullLength == 0) return nullptr;
  WideText full(static_cast<wchar_t*>(malloc(sizeof(wchar_t) * fullLength)));
  if (!full) return nullptr;
  const DWORD written = GetFullPathNameW(wide.get(), fullLength, full.get(), nullptr);
  if (written == 0 || written >= fullLength) return nullptr;
  return full;
}

}  // namespace

bool PickFileHolderNames(const RM_PROCESS_INFO* infos, uint32_t count, uint32_t ownProcessId, char* name,
                         int32_t nameSize) {
  if (nameSize <= 0) return false;
  name[0] = '\0';
  int32_t used = 0;
  for (int32_t rank = 0; rank < kRanks; ++rank) {
    for (uint32_t i = 0; i < count; ++i) {
      if (Rank(infos[i].ApplicationType) != rank || !IsNamed(infos[i], ownProcessId)) continue;
      if (NamedEarlier(infos, count, i, ownProcessId)) continue;
      if (used > 0) {
        if (nameSize - used < 3) return true;
        memcpy(name + used, ", ", 3);
      }
      const int32_t start = used > 0 ? used + 2 : 0;
      const int32_t put = PutName(NameOf(infos[i]), used == 0, name + start, nameSize - 1 - start);
      if (put < 0) {
        name[used] = '\0';  // the separator goes again
        return used > 0;
      }
      used = start + put;
    }
  }
  return used > 0;
}

bool DescribeFileHolder(const char* path, char* name, int32_t nameSize) {
  if (nameSize <= 0) return false;
  name[0] = '\0';
  if (path == nullptr || path[0] == '\0') return false;
  const WideText full = FullWidePath(path);
  if (!full) return false;
  const RestartManager manager;
  if (!manager.usable()) return false;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (manager.start(&session, 0, key) != ERROR_SUCCESS) return false;
  // A session is a system resource (a few dozen per user at most): it always
  // ends here.
  struct Session {
    const RestartManager& manager;
    DWORD handle;
    ~Session() { manager.end(handle); }
  } const ending{manager, session};
  LPCWSTR files[] = {full.get()};
  if (manager.registerFiles(session, 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return false;
  // A few holders fit here; the list may grow between two calls.
  RM_PROCESS_INFO few[8];
  std::unique_ptr<RM_PROCESS_INFO[], FreeDeleter> more;
  RM_PROCESS_INFO* infos = few;
  UINT capacity = sizeof few / sizeof few[0];
  for (int attempt = 0; attempt < 4; ++attempt) {
    UINT needed = 0, got = capacity;
    DWORD reasons = 0;
    const DWORD result = manager.getList(session, &needed, &got, infos, &reasons);
    if (result == ERROR_SUCCESS) {
      return PickFileHolderNames(infos, got < capacity ? got : capacity, GetCurrentProcessId(), name, nameSize);
    }
    if (result != ERROR_MORE_DATA || needed == 0 || needed > 4096) return false;
    capacity = needed + 4;
    more.reset(static_cast<RM_PROCESS_INFO*>(malloc(sizeof(RM_PROCESS_INFO) * capacity)));
    if (!more) return false;
    infos = more.get();
  }
  return false;
}
