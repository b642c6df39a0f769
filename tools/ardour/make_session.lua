-- 1/2: a session with one stereo track and the plug-in inserted; saved.
local uid = "ABCDEF019182FAEB4B766E6554763330"
local be = AudioEngine:set_backend("None (Dummy)", "", "")
be:set_device_name("Sine Wave")
local s = create_session(os.getenv("SESSION_DIR"), "sess", 48000)
assert(s, "session")
local tl = Session:new_audio_track(2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local t = tl:front()
t:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
local found = false
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.unique_id == uid then found = true; print("found in cache:", p.name, p.unique_id) end
end
assert(found, "plug-in not in Ardour's list (scanner cache missing or stale)")
local proc = ARDOUR.LuaAPI.new_plugin(Session, uid, ARDOUR.PluginType.VST3, "")
assert(not proc:isnil(), "could not instantiate the VST3")
assert(t:add_processor_by_index(proc, 0, nil, true) == 0, "add_processor")
print("inserted:", proc:to_insert():plugin(0):name(), "by", proc:to_insert():plugin(0):maker())
Session:save_state("", false, false, false, false, false)
close_session()
quit()
