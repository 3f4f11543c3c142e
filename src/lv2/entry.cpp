// The plugin library's one exported symbol.
#include <lv2/core/lv2.h>

#include "lv2/plugin.h"

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t Index) {
  return Index == 0 ? hmvlv2::Descriptor() : nullptr;
}
