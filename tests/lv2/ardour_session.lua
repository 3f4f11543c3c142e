-- An Ardour session with the plugin on a MIDI track and nothing else, for
-- ardour7-lua: HMV_SESSION_DIR and HMV_SESSION_NAME say where, HMV_PLUGIN_URI
-- which plugin. Ardour runs on its dummy backend, so no sound server is
-- needed; a region goes in afterwards by the session file.
ARDOUR.config():set_hide_dummy_backend(false)
AudioEngine:set_backend("None (Dummy)", "", "")
local dir = assert(os.getenv("HMV_SESSION_DIR"), "HMV_SESSION_DIR is not set")
local name = assert(os.getenv("HMV_SESSION_NAME"), "HMV_SESSION_NAME is not set")
local uri = assert(os.getenv("HMV_PLUGIN_URI"), "HMV_PLUGIN_URI is not set")
local s = create_session(dir, name, 48000)
assert(s, "Ardour could not make the session in " .. dir)
local plugin = ARDOUR.LuaAPI.new_plugin_info(uri, ARDOUR.PluginType.LV2)
assert(not plugin:isnil(), "Ardour does not find the plugin " .. uri .. " on LV2_PATH")
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false, plugin, nil, nil, 1, "take",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "Ardour made no MIDI track")
-- Connected here: Ardour connects a new track to the master bus on a thread
-- of its own, which a session saved at once may not wait for.
local out = tracks:front():output()
local master = Session:master_out():input()
for i = 0, 1 do
  local port = out:audio(i)
  if not port:connected_to(master:audio(i):name()) then
    assert(out:connect(port, master:audio(i):name(), nil) == 0, "cannot connect the track to the master bus")
  end
end
Session:save_state("", false, false, false, false, false)
close_session()
print("session made")
