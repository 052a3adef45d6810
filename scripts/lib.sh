# Sourced by the scripts: clean-up that runs however a script ends.
#
#   on_exit COMMAND     COMMAND (a line of shell) runs when the script ends:
#                       at its end, at a failure under set -e, or at SIGINT,
#                       SIGTERM or SIGHUP, which end it with 128 + the
#                       signal's number (130, 143, 129) as a shell reports a
#                       job killed by it.  The commands run last given first,
#                       each one even when an earlier one fails, and the
#                       script's exit status stays its own.
#   temp_dir VAR [NAME] makes a private directory, sets VAR to it and
#                       removes it with everything in it on exit
#
# A script that sources this sets no EXIT, INT, TERM or HUP trap of its own.
_exit_commands=()

on_exit() {
  _exit_commands+=("$1")
}

_run_exit_commands() {
  local status=$? i
  set +e
  for ((i = ${#_exit_commands[@]} - 1; i >= 0; i--)); do
    eval "${_exit_commands[i]}"
  done
  _exit_commands=()
  exit "$status"
}

# Its own variable has a name no caller's VAR will have: printf -v would
# set the local one instead.
temp_dir() {
  local _temp_dir_made
  _temp_dir_made=$(mktemp -d "${TMPDIR:-/tmp}/${2:-tumble}.XXXXXX") || return 1
  printf -v "$1" '%s' "$_temp_dir_made"
  on_exit "rm -rf '$_temp_dir_made'"
}

trap _run_exit_commands EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
