#pragma once
// The least a host gives the plugin: a URID map, a worker that takes requests
// and does nothing with them, and, when given, a log. For the benchmark and
// the fuzz harness, which drive the plugin through its descriptor without a
// host library.
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <string>
#include <vector>

namespace hmvlv2 {

class TBareHost {
 public:
  explicit TBareHost(LV2_Log_Log* Log = nullptr) {
    FMapFeature = {LV2_URID__map, &FMap};
    FScheduleFeature = {LV2_WORKER__schedule, &FSchedule};
    FLogFeature = {LV2_LOG__log, Log};
    FList[0] = &FMapFeature;
    FList[1] = &FScheduleFeature;
    FList[2] = Log ? &FLogFeature : nullptr;
    FList[3] = nullptr;
  }
  TBareHost(const TBareHost&) = delete;
  TBareHost& operator=(const TBareHost&) = delete;

  LV2_URID Map(const char* Uri) {
    for (std::size_t i = 0; i < FUris.size(); ++i)
      if (FUris[i] == Uri) return static_cast<LV2_URID>(i + 1);
    FUris.emplace_back(Uri);
    return static_cast<LV2_URID>(FUris.size());
  }
  const LV2_Feature* const* Features() const { return FList; }

 private:
  std::vector<std::string> FUris;
  LV2_URID_Map FMap{this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<TBareHost*>(h)->Map(uri); }};
  LV2_Worker_Schedule FSchedule{this, [](LV2_Worker_Schedule_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }};
  LV2_Feature FMapFeature, FScheduleFeature, FLogFeature;
  const LV2_Feature* FList[4];
};

}  // namespace hmvlv2
