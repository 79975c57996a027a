// The update driver: the edition table and the worker thread's whole job.
#pragma once

// One edition of the game that the updater knows. All texts are NUL-terminated
// Shift-JIS.
struct Edition {
  const char* displayName;   // shown to the user
  const char* packageFile;   // the update package, beside the updater
  const char* exeName;       // names the App Paths key; the file dialog's pattern
  const char* exeNameUpper;  // exeName in upper case, compared with a picked file
};

// The editions in the order in which they are processed, ended by a row whose
// texts are all null.
extern const Edition EditionTable[];

// Greets the user, then for every edition whose package lies in the updater's
// own folder: locates its installation, asks for confirmation, applies the
// package and reports the outcome. A row without its package is skipped
// silently; a failed location or a refused confirmation ends the run; a failed
// update is reported and the run goes on. Worker thread only.
void RunUpdate();
