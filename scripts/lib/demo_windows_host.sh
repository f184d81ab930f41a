# Sourced by the account tab's demo and check: a simulated Windows host for
# the binding, as a new Windows user's computer would be. No agent service,
# the elevation prompt accepted, Tavelin installed under Program Files; its
# scripts' runs are journalled in the state file (keys described in
# src/account/simulated_windows_host.h).
#
#   demo_windows_host FOLDER    writes FOLDER/host.json and its stand-in drives,
#                               and exports TAVELIN_WINDOWS_HOST_FILE
demo_windows_host() {
  local folder=$1
  mkdir -p "$folder/drives/C/Program Files/Tavelin" || return 1
  cat >"$folder/host.json" <<'JSON'
{
  "host": {
    "name": "TAVELIN-DEMO",
    "executable": "C:\\Program Files\\Tavelin\\tavelin.exe",
    "PROCESSOR_ARCHITECTURE": "AMD64"
  },
  "elevation": "accepted",
  "services": {}
}
JSON
  export TAVELIN_WINDOWS_HOST_FILE="$folder/host.json"
}
