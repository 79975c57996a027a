// Checks the dialog template and the manifest inside a built KorvaneUpdate.exe.
#pragma once

#include <string>

// Loads `exe` as a data file (either bitness) and compares its dialog 102
// (Japanese) and its manifest with what the updater must carry. Prints each
// difference; returns the number of differences.
int CheckUpdaterResources(const std::wstring& exe);
