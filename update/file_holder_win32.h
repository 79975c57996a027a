// Naming the programs that hold a file, from the Restart Manager's list
// (Windows only). DescribeFileHolder (hold_wait.h) asks the system for the
// list; the choice of names is apart, so that a test can hand it a list of
// its own (Wine's Restart Manager never lists a program).
#pragma once

#include <windows.h>
// After windows.h.
#include <restartmanager.h>

#include <cstdint>

// Writes into `name` (`nameSize` bytes, NUL included) the names of the
// programs in `infos[0..count)` in Shift-JIS (a character that code page
// 932 lacks as "?": ShownSjisFromWide): each program's name (strAppName, or
// its service's short name where that is empty), each name once, joined by
// ", ". Programs a player can close (those
// with a window, consoles, the shell) come before services and the system's
// critical processes, in list order otherwise; the process `ownProcessId`
// and programs without any name are left out. A name that does not fit
// whole is left out with all after it, except the first, which is cut
// between two characters. True when a name was written; otherwise `name` is
// "" (when nameSize > 0).
bool PickFileHolderNames(const RM_PROCESS_INFO* infos, uint32_t count, uint32_t ownProcessId, char* name,
                         int32_t nameSize);

// Whether a Windows error of a file call means that another program holds the
// file: a sharing or a lock violation always does; access denied (which
// replacing a held file gives) only when the file is held now (`heldNow`), as
// a read-only file or a missing right gives it too.
bool IsHoldError(DWORD error, bool heldNow);
