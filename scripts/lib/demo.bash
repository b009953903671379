# What the demo scripts share: showing a step, a command and its answer,
# waiting for a condition, keeping every process a run starts on this
# machine, and finding and ending those processes on the way out. Sourced,
# not run; it defines functions and sets nothing else. The caller sets
#   tmp          the run's own fresh temporary folder
#   wait_limit   seconds to wait for a condition
#   python       the Python to run helpers with
# shellcheck shell=bash disable=SC2154

step() { printf '\n== %s\n' "$*"; }
show() { printf '$ %s\n' "$*"; }

# Ends the demo with a message and an exit status (default 1).
fail() {
  echo "demo: $1" >&2
  exit "${2:-1}"
}

# Polls `condition` (a command) every 50 ms until it holds or the wait limit
# passes.
wait_for() {
  local deadline=$((SECONDS + wait_limit))
  until "$@"; do
    if ((SECONDS >= deadline)); then return 1; fi
    sleep 0.05
  done
}

# The owners a demo starts look for updates at start-up, and the public
# release host is not for a demo: every proxy variable that libcurl honours
# names a port nobody listens on, and only loopback goes direct.
keep_to_this_machine() {
  local nowhere=http://127.0.0.1:9
  export http_proxy=$nowhere https_proxy=$nowhere HTTP_PROXY=$nowhere HTTPS_PROXY=$nowhere ALL_PROXY=$nowhere
  export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
}

# A member of a JSON text, by a path of keys and indexes ("instances.0.pid");
# "null" for a JSON null.
json_member() {
  "$python" -c '
import json, sys
value = json.loads(sys.argv[1])
for key in sys.argv[2].split("."):
    value = value[int(key)] if isinstance(value, list) else value[key]
print("null" if value is None else value)' "$1" "$2"
}

# The processes of this run still alive: those whose command line names this
# run's fresh temporary folder (an owner by its --root or by the generation
# it runs from inside the folder, a game client by its home inside the
# root, a subscriber, the origin by its port file).
pids_of_this_run() {
  local proc args
  for proc in /proc/[0-9]*; do
    [ "${proc#/proc/}" != "$$" ] || continue
    # A builtin read: a scan forks nothing, so it stays quick on a busy machine.
    mapfile -d '' args 2>/dev/null <"$proc/cmdline" || continue
    [[ "${args[*]}" == *"$tmp"* ]] && echo "${proc#/proc/}"
  done
  return 0
}

running() { [ -n "$(pids_of_this_run)" ]; }

# Every process of this run, asked to stop with SIGTERM (an owner shuts
# down gracefully on it); what is left after the wait is killed.
stop_this_run() {
  local pids
  pids=$(pids_of_this_run)
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null || true
  if ! wait_for eval '! running'; then
    # shellcheck disable=SC2046
    kill -KILL $(pids_of_this_run) 2>/dev/null || true
  fi
}
