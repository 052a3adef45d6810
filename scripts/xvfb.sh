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

# A far host's view of that server, for the slow-link benchmarks:
#   start_slow_link BUILD_DIR WORKDIR RTT_MS  starts tests/slow_link in front
#                       of the server on DISPLAY, holding the data half the
#                       round trip in each direction; sets link_pid and
#                       link_display (127.0.0.1:N)
#   stop_slow_link      ends it, if it was started
start_slow_link() {
  local build=$1 work=$2 rtt=$3 fd
  exec {fd}>"$work/link"
  "$build/tests/slow_link" --socket "/tmp/.X11-unix/X${DISPLAY#:}" --delay-ms $((rtt / 2)) \
    --displayfd "$fd" 2>"$work/link.log" &
  link_pid=$!
  exec {fd}>&-
  for _ in $(seq 100); do [[ -s $work/link ]] && break; sleep 0.05; done
  [[ -s $work/link ]] || { echo "$0: slow_link did not start: $(cat "$work/link.log")" >&2; return 1; }
  link_display=127.0.0.1:$(head -n1 "$work/link")
}

stop_slow_link() {
  if [[ -n ${link_pid:-} ]]; then
    kill "$link_pid" 2>/dev/null || true
    wait "$link_pid" 2>/dev/null || true
    link_pid=
  fi
  return 0
}

#   start_xvfb_until_exit  makes a work directory (sets work) and starts Xvfb
#                       in it; on exit, Ctrl+C, SIGTERM or SIGHUP ends that
#                       server and the slow link, if one was started, and
#                       removes work (scripts/lib.sh's on_exit)
start_xvfb_until_exit() {
  source "${BASH_SOURCE[0]%/*}/lib.sh"
  temp_dir work
  on_exit 'stop_slow_link; stop_xvfb'
  start_xvfb "$work"
}

#   require_llvmpipe    fails unless the server's GL is Mesa's llvmpipe, which
#                       the benchmarks' figures are for; sets renderer and
#                       mesa (its version string)
require_llvmpipe() {
  renderer=$(glxinfo -B | sed -n 's/^ *OpenGL renderer string: //p')
  mesa=$(glxinfo -B | sed -n 's/^ *OpenGL version string: //p')
  case $renderer in
    llvmpipe*) ;;
    *) echo "$0: expected Mesa's llvmpipe, the server offers: $renderer" >&2; return 1 ;;
  esac
}
