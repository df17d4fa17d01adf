// Translation of transport statuses and builder statuses into result codes.
#pragma once

#include <cstdint>

int32_t MapTransportStatus(uint32_t status);
int32_t MapBuilderStatus(int32_t status);
