#include "shell/install_location.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commdlg.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "shell/dialog.h"
#include "shell/prompt.h"
#include "shell/win32_handle.h"
#include "stream/sjis_wide_win32.h"
#include "update/sjis_path.h"

namespace {

const char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
// Appended to the edition's name to describe its executable in the file
// dialog's filter ("executable file").
const char kExecutableDescription[] = "実行ファイル";
constexpr DWORD kPickedPathSize = 8192;

// The system's description of `error` in its own language, or null when
// there is none.
UniqueLocalText SystemText(LSTATUS error) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(error), 0,
                 reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  return UniqueLocalText(text);
}

// The folder `wide`, as the system gave it, into `folder` (SjisPathFromWide);
// `utf8` (may be null) receives `wide` as it is.
int32_t TakeFolder(const wchar_t* wide, TextBuffer* folder, TextBuffer* utf8) {
  if (utf8 != nullptr && PutUtf8(wide, utf8) != 0) return kStatusOutOfMemory;
  return SjisPathFromWide(wide, folder);
}

// Reads the "Path" value of the edition's App Paths key (a text value, REG_SZ
// or REG_EXPAND_SZ, taken as stored) into `folder`. On kStatusNotFound,
// `systemText` receives the description of the failing call.
int32_t ReadAppPath(TextBuffer* folder, const Edition& edition, UniqueLocalText* systemText, TextBuffer* utf8) {
  TextBuffer subkey;
  if (subkey.Append(kAppPathsKey) != 0 || subkey.Append(edition.exeName) != 0) return kStatusOutOfMemory;
  const WideText wideSubkey = WideFromSjis(subkey.text);
  if (!wideSubkey) return kStatusOutOfMemory;
  HKEY rawKey = nullptr;
  LSTATUS error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideSubkey.get(), 0, KEY_READ, &rawKey);
  if (error != ERROR_SUCCESS) {
    *systemText = SystemText(error);
    return kStatusNotFound;
  }
  UniqueRegistryKey key(rawKey);
  DWORD type = 0;
  DWORD size = 0;
  error = RegQueryValueExW(key.get(), L"Path", nullptr, &type, nullptr, &size);
  if (error == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) error = ERROR_UNSUPPORTED_TYPE;
  if (error != ERROR_SUCCESS) {
    *systemText = SystemText(error);
    return kStatusNotFound;
  }
  if (size >= static_cast<DWORD>(INT32_MAX / 2)) return kStatusOutOfMemory;
  // Room for the characters and for one NUL that the registry does not
  // promise.
  const size_t length = size / sizeof(wchar_t);
  const WideText value(static_cast<wchar_t*>(malloc(sizeof(wchar_t) * (length + 1))));
  if (!value) return kStatusOutOfMemory;
  DWORD got = static_cast<DWORD>(sizeof(wchar_t) * length);
  error = RegQueryValueExW(key.get(), L"Path", nullptr, &type, reinterpret_cast<BYTE*>(value.get()), &got);
  if (error == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) error = ERROR_UNSUPPORTED_TYPE;
  if (error != ERROR_SUCCESS) {
    *systemText = SystemText(error);
    return kStatusNotFound;
  }
  // End the text after the characters it gave, within the one kept spare.
  value.get()[got / sizeof(wchar_t) < length ? got / sizeof(wchar_t) : length] = L'\0';
  return TakeFolder(value.get(), folder, utf8);
}

// Lets the user pick the edition's executable in the open-file dialog. On
// kStatusOk (or kStatusFolderNameUnsupported) `folder` holds the picked
// file's folder with its trailing backslash. kStatusCancelled,
// kStatusOutOfMemory, or kStatusNotFound when the picked file has another name
// (letter case aside) or no folder part.
int32_t BrowseForExecutable(TextBuffer* folder, const Edition& edition, TextBuffer* utf8) {
  // The filter: description NUL pattern NUL NUL, the pattern being the
  // executable's own name, so only that file is listed.
  TextBuffer description;
  if (description.Append(edition.displayName) != 0 || description.Append(kExecutableDescription) != 0) {
    return kStatusOutOfMemory;
  }
  const WideText wideDescription = ShownText(description.text);
  const WideText pattern = WideFromSjis(edition.exeName);
  if (!wideDescription || !pattern) return kStatusOutOfMemory;
  const size_t descriptionLength = wcslen(wideDescription.get()), patternLength = wcslen(pattern.get());
  const WideText filter(static_cast<wchar_t*>(malloc(sizeof(wchar_t) * (descriptionLength + patternLength + 3))));
  const WideText picked(static_cast<wchar_t*>(malloc(sizeof(wchar_t) * kPickedPathSize)));
  if (!filter || !picked) return kStatusOutOfMemory;
  memcpy(filter.get(), wideDescription.get(), sizeof(wchar_t) * (descriptionLength + 1));
  memcpy(filter.get() + descriptionLength + 1, pattern.get(), sizeof(wchar_t) * (patternLength + 1));
  filter.get()[descriptionLength + patternLength + 2] = L'\0';
  picked.get()[0] = L'\0';

  OPENFILENAMEW dialog = {};
  // The structure without its trailing extension fields: the size that every
  // system since the 95 family accepts.
  dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
  dialog.lpstrFilter = filter.get();
  dialog.lpstrFile = picked.get();
  dialog.nMaxFile = kPickedPathSize;
  dialog.lpstrTitle = L"";
  // The current folder stays the updater's own (update_driver.cc names
  // the packages from it where code page 932 cannot name that folder).
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&dialog)) return kStatusCancelled;

  // In UTF-16 no character holds a backslash byte: the last one separates.
  wchar_t* lastBackslash = wcsrchr(picked.get(), L'\\');
  if (lastBackslash == nullptr) return kStatusNotFound;
  // The engine's rule for one file name: letters folded, both bytes of a
  // double-byte character as they are. A name that code page 932 lacks is no
  // edition's.
  const std::unique_ptr<char[], FreeDeleter> name = SjisFromWide(lastBackslash + 1, true);
  if (!name || !IsSameFoldedName(name.get(), edition.exeNameUpper)) return kStatusNotFound;
  lastBackslash[1] = L'\0';
  return TakeFolder(picked.get(), folder, utf8);
}

}  // namespace

int32_t PutUtf8(const wchar_t* wide, TextBuffer* utf8) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0 || utf8->Reset(length) != 0) return -1;
  return WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8->text, length, nullptr, nullptr) == length ? 0 : -1;
}

int32_t SjisPathFromWide(const wchar_t* wide, TextBuffer* sjis) {
  int32_t status = kStatusOk;
  std::unique_ptr<char[], FreeDeleter> converted = SjisFromWide(wide, true);
  if (!converted) {
    converted = SjisFromWide(wide, false);
    if (!converted) return kStatusOutOfMemory;
    status = kStatusFolderNameUnsupported;
  }
  if (sjis->Reset(1) != 0 || sjis->Append(converted.get()) != 0) return kStatusOutOfMemory;
  return status;
}

int32_t LocateInstallDir(TextBuffer* folder, const Edition& edition, bool allowBrowse, bool* chosen, TextBuffer* utf8) {
  if (chosen != nullptr) *chosen = false;
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  // A system that cannot say counts as one of the NT family, the only one
  // still in use.
  const DWORD platform = GetVersionExW(&version) ? version.dwPlatformId : VER_PLATFORM_WIN32_NT;
  if (platform != VER_PLATFORM_WIN32_WINDOWS && platform != VER_PLATFORM_WIN32_NT) return kStatusUnknownSystem;

  UniqueLocalText systemText;
  int32_t result = ReadAppPath(folder, edition, &systemText, utf8);
  if (allowBrowse) {
    while (result == kStatusNotFound) {
      ShowStatusMessage(kStatusNotFound, systemText.get());
      result = BrowseForExecutable(folder, edition, utf8);
      if (chosen != nullptr) *chosen = true;
    }
  }
  return result;
}
