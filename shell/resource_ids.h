// Ids shared by the dialog resource and the code that drives the dialog.
#pragma once

#define IDD_UPDATER 102
#define IDC_MESSAGE 1012
