/*
 * Clears by bytes, which works because all-zero bits are 0.0f.
 */
#include "engine/float4.h"

#include <cstring>

namespace waves {

void ClearFloat4s(void* P, int Count) { std::memset(P, 0, static_cast<std::size_t>(Count) * sizeof(TFloat4)); }

}  // namespace waves
