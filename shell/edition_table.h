// The editions of the game that the updater knows, in the order in which it
// processes them.
#pragma once

// One edition. All texts are NUL-terminated Shift-JIS.
struct Edition {
  const char* displayName;   // shown to the user
  const char* packageFile;   // the update package, beside the updater
  const char* exeName;       // names the App Paths key; the file dialog's pattern
  const char* exeNameUpper;  // exeName in upper case, compared with a picked file
};

// The editions, ended by a row whose texts are all null.
extern const Edition EditionTable[];
