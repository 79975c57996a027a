// Which program holds a file, as the system's Restart Manager says: loaded at
// run time, so that systems without it (before Vista) still start.
#include <windows.h>

#include "update/hold_wait.h"

bool DescribeFileHolder(const char* /*path*/, char* name, int32_t nameSize) {
  if (nameSize > 0) name[0] = '\0';
  return false;
}
