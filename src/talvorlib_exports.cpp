// The shared library's own translation unit: the exported functions live in the internal static library,
// which is linked in whole; the version script keeps every other symbol local.
#include "TalvorLib.h"
