// The growable byte list used for assembled commands and command lists.
#pragma once

#include <cstdint>
#include <vector>

using ByteList = std::vector<uint8_t>;
