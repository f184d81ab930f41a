# Sourced by the check scripts: where their screen grabs go. The pictures
# the README shows are tracked in docs/screenshots; a check run leaves them
# alone unless asked to refresh them.
#
#   shots=$(shots_folder WORK [FOLDER])
#
# gives FOLDER when the script was given one, docs/screenshots when
# TAVELIN_REFRESH_SCREENSHOTS=1, else WORK/shots (a temporary folder).
shots_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
shots_folder() { # shots_folder WORK [FOLDER]
  local folder
  if [ -n "${2:-}" ]; then
    folder=$2
  elif [ "${TAVELIN_REFRESH_SCREENSHOTS:-}" = 1 ]; then
    folder="$shots_root/docs/screenshots"
  else
    folder="$1/shots"
  fi
  mkdir -p "$folder" && echo "$folder"
}
