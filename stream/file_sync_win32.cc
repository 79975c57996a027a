// FileStream::Sync on Windows: _commit on the C runtime's file descriptor,
// which flushes the system's buffers of the file (FlushFileBuffers).
#include <io.h>

#include "stream/byte_stream.h"

int32_t FileStream::Sync() {
  if (forReading || file == nullptr) return -1;
  if (fflush(file) != 0 || _commit(_fileno(file)) != 0) return -1;
  return 0;
}
