// FileStream::Sync on POSIX systems: fsync on the FILE's descriptor.
#include <unistd.h>

#include "stream/byte_stream.h"

int32_t FileStream::Sync() {
  if (forReading || file == nullptr) return -1;
  if (fflush(file) != 0 || fsync(fileno(file)) != 0) return -1;
  return 0;
}
