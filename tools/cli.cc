#include "tools/cli.h"

#include <cerrno>
#include <cstdlib>

int CliError(const std::string& message) {
  fprintf(stderr, "korvane-pack: %s\n", message.c_str());
  return 1;
}

bool ArgCursor::TakeOption(const char* name, std::string* value, bool* missing) {
  if (Done() || Peek() != name) return false;
  ++next_;
  if (Done()) {
    *missing = true;
    return true;
  }
  *value = Take();
  return true;
}

bool ArgCursor::TakeFlag(const char* name) {
  if (Done() || Peek() != name) return false;
  ++next_;
  return true;
}

bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long* value) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || parsed > max) return false;
  *value = parsed;
  return true;
}
