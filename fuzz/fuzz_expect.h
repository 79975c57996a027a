// The fuzz targets' one check: a finding says which agreement broke.
#pragma once

// Aborts with `what` on standard error unless `holds`.
void FuzzExpect(bool holds, const char* what);
