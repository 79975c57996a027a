// The update driver: the worker thread's whole job.
#pragma once

// Greets the user, then for every edition of EditionTable (edition_table.h)
// whose package lies in the updater's own folder: locates its installation,
// asks for confirmation, applies the package and reports the outcome. A row
// without its package is skipped silently; a failed location or a refused
// confirmation ends the run; a failed update is reported and the run goes on.
// Worker thread only.
void RunUpdate();
