// Prompts in the dialog's text box, and the status message table. Worker thread
// only: a prompt blocks its caller until the user presses a button.
#pragma once

#include <cstdint>

// Prompt modes.
constexpr int32_t kPromptNotice = 0;    // OK enabled, Cancel disabled
constexpr int32_t kPromptQuestion = 4;  // OK and Cancel enabled

// Status codes: indexes into the status message table. 0 is success.
constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusCancelled = 1;
constexpr int32_t kStatusOutOfMemory = 3;
constexpr int32_t kStatusNotFound = 4;
constexpr int32_t kStatusUnknownSystem = 5;
// The installation folder's name has a character that code page 932 lacks,
// so that the engine, whose names are Shift-JIS, cannot name its files.
constexpr int32_t kStatusFolderNameUnsupported = 17;
constexpr int32_t kStatusCount = 18;

// Shows `text` (NUL-terminated Shift-JIS, converted from code page 932 for
// the wide calls) in the text box, sets the buttons for `mode` and waits for a
// button. Empties the box when answered and returns
// ButtonResult: kButtonOk, kButtonCancel or kButtonOther. The buttons stay as
// the mode set them. When the prompt cannot wait (its event cannot be made),
// the answer counts as Cancel.
int32_t ShowPrompt(const char* text, int32_t mode);
// The same for a text already in UTF-16.
int32_t ShowWidePrompt(const wchar_t* text, int32_t mode);

// The table's text for `code` (0 to kStatusCount - 1), or null for any other
// code.
const char* StatusText(int32_t code);

// Shows the table's text for `code` as a notice, followed by "\r\nError:" and
// `systemText` (the system's own description, FormatMessageW, in the system's
// language) when that is not null. When memory for the joined text runs out,
// the table's text is shown alone. The caller keeps `systemText`.
void ShowStatusMessage(int32_t code, const wchar_t* systemText);
