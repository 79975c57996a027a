// The POSIX side of the calls that tell how the system spells and identifies
// names (file_system.h): names there are exact bytes, spelled one way only,
// and every name of a file is an entry of its own.
#include "update/file_system.h"

bool ReadSpellingOnDisk(const char* /*path*/, char* /*part*/, int32_t /*size*/) { return false; }

bool IdentifyFile(const char* /*path*/, FileIdentity* /*identity*/) { return false; }
