#include "shell/install_location.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commdlg.h>

#include <cstring>

#include "shell/prompt.h"
#include "shell/win32_handle.h"
#include "update/sjis_path.h"

namespace {

const char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
// Appended to the edition's name to describe its executable in the file
// dialog's filter ("executable file").
const char kExecutableDescription[] = "実行ファイル";
constexpr int32_t kPickedPathSize = 8192;

// The system's description of `error`, or null when there is none.
UniqueLocalText SystemText(LSTATUS error) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(error), 0,
                 reinterpret_cast<char*>(&text), 0, nullptr);
  return UniqueLocalText(text);
}

// Reads the "Path" value of the edition's App Paths key into `folder`. On
// kStatusNotFound, `systemText` receives the description of the failing call.
int32_t ReadAppPath(TextBuffer* folder, const Edition& edition, UniqueLocalText* systemText) {
  TextBuffer subkey;
  if (subkey.Append(kAppPathsKey) != 0 || subkey.Append(edition.exeName) != 0) return kStatusOutOfMemory;
  HKEY rawKey = nullptr;
  LSTATUS error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey.text, 0, KEY_READ, &rawKey);
  if (error != ERROR_SUCCESS) {
    *systemText = SystemText(error);
    return kStatusNotFound;
  }
  UniqueRegistryKey key(rawKey);
  DWORD type = 0;
  DWORD size = 0;
  error = RegQueryValueExA(key.get(), "Path", nullptr, &type, nullptr, &size);
  if (error != ERROR_SUCCESS) {
    *systemText = SystemText(error);
    return kStatusNotFound;
  }
  if (size >= static_cast<DWORD>(INT32_MAX) || folder->Reset(static_cast<int32_t>(size) + 1) != 0) {
    return kStatusOutOfMemory;
  }
  error = RegQueryValueExA(key.get(), "Path", nullptr, &type, reinterpret_cast<BYTE*>(folder->text), &size);
  if (error != ERROR_SUCCESS) {
    *systemText = SystemText(error);
    return kStatusNotFound;
  }
  // The registry does not promise a terminating NUL: end the text after the
  // bytes it gave, within the one byte kept spare for this.
  folder->text[size < static_cast<DWORD>(folder->capacity) ? size : folder->capacity - 1] = '\0';
  return kStatusOk;
}

// Lets the user pick the edition's executable in the open-file dialog. On
// kStatusOk `folder` holds the picked file's folder with its trailing
// backslash. kStatusCancelled, kStatusOutOfMemory, or kStatusNotFound when the
// picked file has another name (letter case aside) or no folder part.
int32_t BrowseForExecutable(TextBuffer* folder, const Edition& edition) {
  // The filter: description NUL pattern NUL NUL, the pattern being the
  // executable's own name, so only that file is listed.
  const size_t nameLength = strlen(edition.displayName);
  const size_t descriptionLength = nameLength + strlen(kExecutableDescription);
  const size_t patternLength = strlen(edition.exeName);
  TextBuffer filter;
  if (filter.Reset(static_cast<int32_t>(descriptionLength + patternLength + 3)) != 0) return kStatusOutOfMemory;
  memcpy(filter.text, edition.displayName, nameLength);
  memcpy(filter.text + nameLength, kExecutableDescription, strlen(kExecutableDescription) + 1);
  memcpy(filter.text + descriptionLength + 1, edition.exeName, patternLength + 1);
  filter.text[descriptionLength + patternLength + 2] = '\0';

  if (folder->Reset(kPickedPathSize) != 0) return kStatusOutOfMemory;
  OPENFILENAMEA dialog = {};
  // The structure without its trailing extension fields: the size that every
  // system since the 95 family accepts.
  dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  dialog.lpstrFilter = filter.text;
  dialog.lpstrFile = folder->text;
  dialog.nMaxFile = static_cast<DWORD>(folder->capacity);
  dialog.lpstrTitle = "";
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  if (!GetOpenFileNameA(&dialog)) return kStatusCancelled;

  // Double-byte aware: a 0x5C inside a character of the name is no separator.
  const char* lastBackslash = FindLastBackslash(folder->text);
  if (lastBackslash == nullptr) return kStatusNotFound;
  char* name = folder->text + (lastBackslash - folder->text) + 1;
  // The engine's rule for one file name: letters folded, both bytes of a
  // double-byte character as they are.
  if (!IsSameFileName(name, edition.exeNameUpper)) return kStatusNotFound;
  *name = '\0';
  return kStatusOk;
}

}  // namespace

int32_t LocateInstallDir(TextBuffer* folder, const Edition& edition, bool allowBrowse, bool* chosen) {
  if (chosen != nullptr) *chosen = false;
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  // A system that cannot say counts as one of the NT family, the only one
  // still in use.
  const DWORD platform = GetVersionExA(&version) ? version.dwPlatformId : VER_PLATFORM_WIN32_NT;
  if (platform != VER_PLATFORM_WIN32_WINDOWS && platform != VER_PLATFORM_WIN32_NT) return kStatusUnknownSystem;

  UniqueLocalText systemText;
  int32_t result = ReadAppPath(folder, edition, &systemText);
  if (allowBrowse) {
    while (result == kStatusNotFound) {
      ShowStatusMessage(kStatusNotFound, systemText.get());
      result = BrowseForExecutable(folder, edition);
      if (chosen != nullptr) *chosen = true;
    }
  }
  return result;
}
