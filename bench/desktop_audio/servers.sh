# Sound servers of a benchmark's own, on private sockets and names, for the
# scripts beside this one (sourced). Every function records the pids it
# starts in the array `pids` and works under the folder "$W".
#
#   start_pulse            PulseAudio 16 with a null sink; sets pulse_sock, pulse_pid, pulse_log
#   start_jack NAME PERIOD a dummy JACK server at 44.1 kHz; sets jack_pid
#   alsa_jack_home NAME    a HOME whose .asoundrc makes the default PCM the jack plugin over server NAME
#   start_pipewire ROOT    PipeWire with a null sink, pipewire-pulse (its debug log in ROOT/pipewire-pulse.log)
#                          and WirePlumber, with the tests' configuration, a private runtime folder, home
#                          and session bus under ROOT; sets pwenv (the environment its tools need) and pw_sock

start_pulse() {
  mkdir -p "$W/pulse/home" "$W/pulse/run"
  cat >"$W/pulse/default.pa" <<PA
load-module module-native-protocol-unix socket=$W/pulse/sock auth-anonymous=1
load-module module-null-sink sink_name=igbsink rate=44100 channels=2 format=s16le
set-default-sink igbsink
PA
  pulse_log=$W/pulse/pulse.log
  HOME=$W/pulse/home XDG_RUNTIME_DIR=$W/pulse/run pulseaudio -n -F "$W/pulse/default.pa" --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no --realtime=no --high-priority=no \
    --log-target=file:"$pulse_log" -vvvv &
  pulse_pid=$!
  pids+=($pulse_pid)
  pulse_sock=$W/pulse/sock
  for _ in $(seq 100); do [ -S "$pulse_sock" ] && break; sleep 0.05; done
}

start_jack() {  # name, period
  JACK_NO_START_SERVER=1 jackd -n "$1" -d dummy -r 44100 -p "$2" >"$W/jackd-$1.log" 2>&1 &
  jack_pid=$!
  pids+=($jack_pid)
  sleep 1
}

alsa_jack_home() {  # server name; prints the HOME
  mkdir -p "$W/alsa-home-$1"
  cat >"$W/alsa-home-$1/.asoundrc" <<RC
pcm.!default { type plug slave.pcm { type jack playback_ports { 0 system:playback_1 1 system:playback_2 } } }
RC
  echo "$W/alsa-home-$1"
}

start_pipewire() {  # root folder
  local P=$1
  mkdir -p "$P/home" "$P/run"
  chmod 700 "$P/run"
  cp -r "$root/tests/platform/audio/pipewire-config" "$P/config"
  pwenv=(HOME=$P/home XDG_RUNTIME_DIR=$P/run PIPEWIRE_RUNTIME_DIR=$P/run XDG_CONFIG_HOME=$P/config
    DBUS_SESSION_BUS_ADDRESS=unix:path=$P/bus DBUS_SYSTEM_BUS_ADDRESS=unix:path=$P/no-system-bus)
  env "${pwenv[@]}" dbus-daemon --session --address="unix:path=$P/bus" --nofork --nopidfile --nosyslog \
    >"$P/dbus.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$P/bus" ] && break; sleep 0.05; done
  env "${pwenv[@]}" pipewire >"$P/pipewire.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$P/run/pipewire-0" ] && break; sleep 0.05; done
  env "${pwenv[@]}" PIPEWIRE_DEBUG=2,mod.protocol-pulse:4 pipewire-pulse >"$P/pipewire-pulse.log" 2>&1 &
  pids+=($!)
  env "${pwenv[@]}" wireplumber >"$P/wireplumber.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    env "${pwenv[@]}" pw-metadata -n default 0 default.audio.sink 2>/dev/null | grep -q igbsink && break
    sleep 0.05
  done
  pw_sock=$P/run/pulse/native
}
