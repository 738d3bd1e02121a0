# Sourced by the scratch-cluster scripts: PostgreSQL refuses to run as root,
# so as root they run their servers as the system user quorin-test (made
# when missing). Sets `owner` and `run` (runs a command as the owner).
owner=$(id -un)
run() { "$@"; }
if [[ $(id -u) -eq 0 ]]; then
  owner=quorin-test
  id "$owner" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$owner"
  run() { runuser -u "$owner" -- "$@"; }
fi
