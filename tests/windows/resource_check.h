// Checks the dialog template, the manifest and the version resource inside a
// built KorvaneUpdate.exe, and the version resource of korvane-pack.exe beside
// it.
#pragma once

#include <string>

// Loads `exe` as a data file (either bitness) and compares its dialog 102
// (Japanese) and its manifest with what the updater must carry, and its
// version resource and that of korvane-pack.exe in the same folder with the
// project's version. Prints each difference; returns the number of
// differences.
int CheckUpdaterResources(const std::wstring& exe);
