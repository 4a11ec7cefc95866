-- WirePlumber as installed, without looking for sound cards or cameras
-- (read before its 90-enable-all.lua).
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
