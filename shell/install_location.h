// Finding the folder in which an edition of the game is installed: the App
// Paths registry entry of its executable, or the executable picked by the user
// in the open-file dialog. Worker thread only.
#pragma once

#include <cstdint>

#include "shell/edition_table.h"
#include "stream/text_buffer.h"

// Puts the edition's installation folder into `folder` and returns a status
// code: kStatusOk (found), kStatusCancelled (the file dialog was closed without
// a choice, or failed), kStatusOutOfMemory, kStatusNotFound or
// kStatusUnknownSystem (neither the 95 nor the NT platform). The registry's
// folder comes as stored, normally without a trailing backslash. When the
// registry gives none and `allowBrowse` is true, it shows the not-found notice
// with the system's description of the registry failure and lets the user pick
// the executable, again and again until the name is right or the user gives up.
// `folder` counts only when the result is kStatusOk; a picked executable's
// folder ends with a backslash. `chosen` (may be null) says whether the user
// picked it.
int32_t LocateInstallDir(TextBuffer* folder, const Edition& edition, bool allowBrowse, bool* chosen = nullptr);
