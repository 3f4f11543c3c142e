#include "engine/float4.h"

#include <cstring>

namespace waves {

void ClearFloat4s(void* P, int Count) { std::memset(P, 0, static_cast<std::size_t>(Count) * sizeof(TFloat4)); }

void AddFloat4(TFloat4& Dest, const TFloat4& Src) { Store(Dest, Load(Dest) + Load(Src)); }

void MulFloat4(TFloat4& Dest, const TFloat4& Src) { Store(Dest, Load(Dest) * Load(Src)); }

}  // namespace waves
