# Sourced by the scripts that need a private X server of their own.
#   start_xvfb WORKDIR  starts Xvfb on a display number it picks itself
#                       (-displayfd), sets xvfb_pid and exports DISPLAY
#   stop_xvfb           ends it, if it was started
start_xvfb() {
  local work=$1 fd
  exec {fd}>"$work/display"
  Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec {fd}>&-
  for _ in $(seq 300); do [[ -s $work/display ]] && break; sleep 0.1; done
  [[ -s $work/display ]] || { echo "$0: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
}

stop_xvfb() {
  if [[ -n ${xvfb_pid:-} ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  fi
  return 0
}
