#pragma once
// The kx external UI: a UI that shows a window of its own, which Ardour and
// Carla (among others) open with a widget of three calls. LV2 has no header
// for it; these are its definitions as the hosts use them.
#define LV2_EXTERNAL_UI_URI "http://kxstudio.sf.net/ns/lv2ext/external-ui"
#define LV2_EXTERNAL_UI__Host LV2_EXTERNAL_UI_URI "#Host"
#define LV2_EXTERNAL_UI__Widget LV2_EXTERNAL_UI_URI "#Widget"
// The older name of the host feature, which some hosts still give.
#define LV2_EXTERNAL_UI_DEPRECATED_URI "http://lv2plug.in/ns/extensions/ui#external"

#ifdef __cplusplus
extern "C" {
#endif

// What the UI hands the host as its widget: the host calls run() regularly
// (the UI's idle), show() and hide().
typedef struct _LV2_External_UI_Widget {
  void (*run)(struct _LV2_External_UI_Widget* _this_);
  void (*show)(struct _LV2_External_UI_Widget* _this_);
  void (*hide)(struct _LV2_External_UI_Widget* _this_);
} LV2_External_UI_Widget;

// The host's feature: the UI says through ui_closed that the player closed
// its window; plugin_human_id names the plugin's instance for the title.
typedef struct _LV2_External_UI_Host {
  void (*ui_closed)(void* controller);
  const char* plugin_human_id;
} LV2_External_UI_Host;

#ifdef __cplusplus
}
#endif
