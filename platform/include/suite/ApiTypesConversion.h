// Checked narrowing of counts. A count that does not fit an int is logged as
// "Data lost from converting size_t to int." on the channel "OrvaneToolsLogger" at
// level 2 (source "Orvane/Tools/Convertors/ApiTypesConversion", line 16), and then
// truncated to its low 32 bits, as callers of the suite expect.
#pragma once

#include <cstddef>

namespace ApiTypesConversion {
int toInt(std::size_t n);
}
