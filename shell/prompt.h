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
constexpr int32_t kStatusCount = 17;

// Shows `text` (NUL-terminated Shift-JIS) in the text box, sets the buttons for
// `mode` and waits for a button. Empties the box when answered and returns
// ButtonResult: kButtonOk, kButtonCancel or kButtonOther. The buttons stay as
// the mode set them. When the prompt cannot wait (its event cannot be made),
// the answer counts as Cancel.
int32_t ShowPrompt(const char* text, int32_t mode);

// The table's text for `code` (0 to kStatusCount - 1), or null for any other
// code.
const char* StatusText(int32_t code);

// Shows the table's text for `code` as a notice, followed by "\r\nError:" and
// `systemText` when that is not null. When memory for the joined text runs
// out, the table's text is shown alone. The caller keeps `systemText`.
void ShowStatusMessage(int32_t code, const char* systemText);
