// Finding the folder in which an edition of the game is installed: the App
// Paths registry entry of its executable, or the executable picked by the user
// in the open-file dialog. Both come from the wide calls (UTF-16) and go to the
// engine in Shift-JIS, whatever the system's ANSI code page. Worker thread
// only.
#pragma once

#include <cstdint>

#include "shell/edition_table.h"
#include "stream/text_buffer.h"

// Puts the edition's installation folder into `folder` (Shift-JIS, for the
// engine) and returns a status code: kStatusOk (found), kStatusCancelled (the
// file dialog was closed without a choice, or failed), kStatusOutOfMemory,
// kStatusNotFound, kStatusUnknownSystem (neither the 95 nor the NT platform),
// or kStatusFolderNameUnsupported: the folder was found, but its name has a
// character that code page 932 cannot hold (one that it lacks, or one that
// would come back as another), so the engine could not name it; `folder`
// then holds it only to be shown, with such characters as "?" (or as their
// nearest code page 932 character). The registry's folder comes as stored,
// normally without a trailing backslash. When the registry gives none and
// `allowBrowse` is true, it shows the not-found notice with the system's
// description of the registry failure and lets the user pick the executable,
// again and again until the name is right or the user gives up. `folder`
// counts only when the result is kStatusOk or kStatusFolderNameUnsupported; a
// picked executable's folder ends with a backslash. `chosen` (may be null)
// says whether the user picked it; `utf8` (may be null) receives the folder
// exactly as the system gave it, in UTF-8, for the log, whenever `folder`
// counts.
int32_t LocateInstallDir(TextBuffer* folder, const Edition& edition, bool allowBrowse, bool* chosen = nullptr,
                         TextBuffer* utf8 = nullptr);

// `wide`, a path that the system gave, into `sjis` for the engine: in code
// page 932 when every character has a code there that comes back as the same
// character (kStatusOk); otherwise, only to be shown, with "?" (or the
// system's nearest character) for those that do not
// (kStatusFolderNameUnsupported): a name that would change on the way is never
// handed on, as it could name another file. kStatusOutOfMemory.
int32_t SjisPathFromWide(const wchar_t* wide, TextBuffer* sjis);

// `wide` in UTF-8 into `utf8` (emptied first), for the log. -1 when memory
// runs out.
int32_t PutUtf8(const wchar_t* wide, TextBuffer* utf8);
