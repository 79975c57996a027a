/*
 * Lays out and checks folders on disk and App Paths keys in the registry. CopyTree and TreesEqual
 * both walk a folder through ListFolder and call themselves for each subfolder, building paths by
 * appending a backslash and the name. Both stop at the first failure or difference. Narrow and
 * Widen convert between UTF-16 and a code page, and TreesEqual uses Narrow for its messages. No
 * state is kept between calls.
 */
#include "tests/windows/fixture_files.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <vector>

namespace {

const char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

bool IsExecutableName(const std::wstring& name) {
  // The size test keeps the pointer inside the string and leaves out a bare ".exe"; "a.exe" is
  // compared from offset 1.
  return name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0;
}

// The files and folders directly in `folder`, without "." and "..".
std::map<std::wstring, bool> ListFolder(const std::wstring& folder) {
  std::map<std::wstring, bool> entries;  // name -> is a folder
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  // A folder that cannot be opened lists as empty, so callers cannot tell the two apart.
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries[name] = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

bool ReadWholeFile(const std::wstring& path, std::vector<char>* bytes) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return false;
  bytes->clear();
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  fclose(file);
  return true;
}

}  // namespace

std::string Narrow(const std::wstring& text, UINT codePage) {
  // With -1 the length counts the terminating NUL: "ab" gives 3, and the last resize cuts the text
  // back to 2. On failure the length is 0, the second call writes nothing and the result is empty.
  const int length = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length > 0 ? length : 1), '\0');
  WideCharToMultiByte(codePage, 0, text.c_str(), -1, &out[0], length, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

std::wstring Widen(const std::string& text, UINT codePage) {
  const int length = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(codePage, 0, text.c_str(), -1, &out[0], length);
  out.resize(out.size() - 1);
  return out;
}

bool CopyTree(const std::wstring& from, const std::wstring& to) {
  if (!CreateDirectoryW(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  for (const auto& [name, isFolder] : ListFolder(from)) {
    const std::wstring source = from + L"\\" + name;
    const std::wstring target = to + L"\\" + name;
    // FALSE lets an existing file be overwritten, so a tree can be laid over another; files that
    // stand in the target alone stay. A failure leaves what was copied so far.
    if (isFolder ? !CopyTree(source, target) : !CopyFileW(source.c_str(), target.c_str(), FALSE)) return false;
  }
  return true;
}

bool TreesEqual(const std::wstring& actual, const std::wstring& expected, std::string* difference) {
  auto actualEntries = ListFolder(actual);
  auto expectedEntries = ListFolder(expected);
  for (auto it = actualEntries.begin(); it != actualEntries.end();) {
    // erase returns the next entry, so the loop header advances nothing. Only the actual side is
    // filtered: an expected tree must hold no *.exe, or it is reported as missing.
    it = !it->second && IsExecutableName(it->first) ? actualEntries.erase(it) : std::next(it);
  }
  for (const auto& [name, isFolder] : expectedEntries) {
    const std::wstring actualPath = actual + L"\\" + name;
    const std::wstring expectedPath = expected + L"\\" + name;
    auto match = actualEntries.find(name);
    // Names match by exact case, and a file where a folder is expected, or the reverse, counts as
    // missing.
    if (match == actualEntries.end() || match->second != isFolder) {
      *difference = "missing: " + Narrow(actualPath);
      return false;
    }
    if (isFolder) {
      if (!TreesEqual(actualPath, expectedPath, difference)) return false;
      continue;
    }
    std::vector<char> actualBytes, expectedBytes;
    if (!ReadWholeFile(actualPath, &actualBytes) || !ReadWholeFile(expectedPath, &expectedBytes) ||
        actualBytes != expectedBytes) {
      *difference = "content differs: " + Narrow(actualPath);
      return false;
    }
  }
  for (const auto& [name, isFolder] : actualEntries) {
    if (expectedEntries.count(name) == 0) {
      *difference = "unexpected: " + Narrow(actual + L"\\" + name);
      return false;
    }
  }
  return true;
}

bool WriteSmallFile(const std::wstring& path, const std::string& bytes) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed after a short write too; its result also reports
  // buffered bytes that could not be written.
  return fclose(file) == 0 && written;
}

bool SetAppPath(const char* exeName, const std::wstring& folder) {
  const std::string subkey = std::string(kAppPathsKey) + exeName;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  // The size is in bytes and includes the NUL: a folder of 4 characters gives 2 * 5 = 10.
  const LSTATUS result = RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                        static_cast<DWORD>(sizeof(wchar_t) * (folder.size() + 1)));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

void RemoveAllAppPaths() {
  for (const char* exeName : {"KorvaneA.exe", "KorvaneB.exe", "KorvaneC.exe", "KorvaneD.exe", "KorvaneE.exe"}) {
    // The result is ignored, so a key that does not exist stops nothing.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string(kAppPathsKey) + exeName).c_str());
  }
}
