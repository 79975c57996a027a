// Files and registry entries of a scenario: copying the generated
// installations and packages into place, comparing folders afterwards, and the
// App Paths keys through which the updater finds an installation.
#pragma once

#include <windows.h>

#include <string>

// Copies the folder `from` with everything in it to `to`, which is created.
bool CopyTree(const std::wstring& from, const std::wstring& to);

// Compares two folders file by file, byte by byte, in both directions. Files
// named *.exe are the test's stand-ins for the game's executables and are left
// out. On a difference, `difference` names it.
bool TreesEqual(const std::wstring& actual, const std::wstring& expected, std::string* difference);

bool WriteSmallFile(const std::wstring& path, const std::string& bytes);

// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\<exeName>, value
// "Path" = folder (REG_SZ, written through the wide call as an installer
// writes it, whatever the system's code page). The key is in the registry view of the
// driver's own build, the one that the updater of the same build reads: the
// 64-bit view for the x86_64 driver; for the i686 driver the 32-bit view
// (WOW6432Node on 64-bit Windows, the only view of a 32-bit Wine prefix), where
// a 32-bit game's installer registers.
bool SetAppPath(const char* exeName, const std::wstring& folder);
// Removes the App Paths keys of all five editions.
void RemoveAllAppPaths();

// `text` in `codePage`: by default code page 932, in which the updater
// writes every text whatever the system's code page ("?" for what it lacks).
std::string Narrow(const std::wstring& text, UINT codePage = 932);
// And back: `text`, in `codePage` (by default code page 932), in UTF-16.
std::wstring Widen(const std::string& text, UINT codePage = 932);
