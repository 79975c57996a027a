// A stand-in for an on-access virus scanner or a search indexer, for the Wine
// scenarios: it watches a folder and everything under it, and holds every
// file that is new or changed since it last looked, from the moment it sees
// it until HOLD_MS after its size last changed, sharing reading and writing
// but not deletion, as those programs open files. While it holds a file,
// that file cannot be renamed, replaced or deleted.
//
//   korvane_scanner.exe FOLDER HOLD_MS EVENTS LOG
//
// EVENTS names two events that the caller made: EVENTS + "Ready", which the
// scanner sets once it has seen the folder as it is at its start (those files
// count as seen), and EVENTS + "Stop", which ends it. LOG receives one line
// per hold (the name it was held under first, relative to FOLDER, and for how
// long) and a summary. The exit code is the number of holds.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/windows/fixture_files.h"

namespace {

constexpr DWORD kLookEveryMs = 5;

struct Seen {
  uint64_t size = 0;
  FILETIME written = {};
  bool operator==(const Seen& other) const {
    return size == other.size && CompareFileTime(&written, &other.written) == 0;
  }
};

struct Hold {
  HANDLE file;
  std::wstring name;  // relative to the folder, as first held
  DWORD volume;
  uint64_t index;
  uint64_t size;
  DWORD since;
  DWORD changedAt;
};

// Every file under `folder` (relative name -> size and last write).
void List(const std::wstring& folder, const std::wstring& prefix, std::map<std::wstring, Seen>* files) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      List(folder + L"\\" + name, prefix + name + L"\\", files);
      continue;
    }
    Seen seen;
    seen.size = static_cast<uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    seen.written = found.ftLastWriteTime;
    (*files)[prefix + name] = seen;
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

uint64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size = {};
  return GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: korvane_scanner FOLDER HOLD_MS EVENTS LOG\n");
    return -1;
  }
  const std::wstring folder = argv[1];
  const DWORD holdMs = wcstoul(argv[2], nullptr, 10);
  const std::wstring events = argv[3];
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, (events + L"Ready").c_str());
  HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, (events + L"Stop").c_str());
  FILE* log = _wfopen(argv[4], L"w");
  if (ready == nullptr || stop == nullptr || log == nullptr) {
    fprintf(stderr, "korvane_scanner: the events or the log cannot be opened\n");
    return -1;
  }

  std::map<std::wstring, Seen> known;
  List(folder, L"", &known);
  SetEvent(ready);

  std::vector<Hold> holds;
  int count = 0;
  DWORD longest = 0;
  auto release = [&](size_t i) {
    const DWORD held = GetTickCount() - holds[i].since;
    if (held > longest) longest = held;
    fprintf(log, "held %s for %lu ms\n", Narrow(holds[i].name, CP_UTF8).c_str(), held);
    CloseHandle(holds[i].file);
    holds.erase(holds.begin() + static_cast<std::ptrdiff_t>(i));
  };
  while (WaitForSingleObject(stop, kLookEveryMs) == WAIT_TIMEOUT) {
    std::map<std::wstring, Seen> now;
    List(folder, L"", &now);
    for (const auto& [name, seen] : now) {
      const auto before = known.find(name);
      if (before != known.end() && before->second == seen) continue;
      // New or changed: held from now on. A file that cannot be opened now
      // (its writer shares nothing, or it is gone) is tried again next time.
      HANDLE file = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) continue;
      known[name] = seen;
      BY_HANDLE_FILE_INFORMATION info = {};
      GetFileInformationByHandle(file, &info);
      const uint64_t index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
      bool heldAlready = false;
      for (const Hold& hold : holds)
        heldAlready = heldAlready || (hold.volume == info.dwVolumeSerialNumber && hold.index == index);
      if (heldAlready) {
        // The same file under a new name (renamed while held): one hold.
        CloseHandle(file);
        continue;
      }
      const DWORD tick = GetTickCount();
      holds.push_back({file, name, info.dwVolumeSerialNumber, index, SizeOf(file), tick, tick});
      ++count;
    }
    // Files that went count as unseen, should they come back.
    for (auto it = known.begin(); it != known.end();) it = now.count(it->first) == 0 ? known.erase(it) : std::next(it);
    const DWORD tick = GetTickCount();
    for (size_t i = holds.size(); i-- > 0;) {
      const uint64_t size = SizeOf(holds[i].file);
      if (size != holds[i].size) {
        holds[i].size = size;
        holds[i].changedAt = tick;
      } else if (tick - holds[i].changedAt >= holdMs) {
        release(i);
      }
    }
  }
  while (!holds.empty()) release(holds.size() - 1);
  fprintf(log, "%d holds, the longest %lu ms\n", count, longest);
  fclose(log);
  return count;
}
