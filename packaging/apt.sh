# The one way ./dev, packaging/release/build.sh and packaging/release/check.sh call apt (sourced
# by them). A fresh cloud machine runs its unattended upgrades for minutes after boot, and apt
# refuses at once ("Could not get lock /var/lib/dpkg/lock-frontend") while another apt or dpkg
# holds the lock, so every call first waits for the locks its verb takes, saying who holds them:
#   apt_get VERB [ARGS...]   apt-get as root, non-interactive (VERB first: it decides the locks)
#   apt_cache ARGS...        apt-cache, which only reads and takes no lock
# Both speak untranslated (LC_ALL=C): the scripts read what they print.
# TARNWICK_APT_WAIT (seconds, default 1800) bounds the wait: an upgrade after boot takes minutes.

APT_WAIT=${TARNWICK_APT_WAIT:-1800}
APT_AS_ROOT=()
[ "$(id -u)" -eq 0 ] || APT_AS_ROOT=(sudo)
# The lock files apt and dpkg take: dpkg's (lock-frontend, held by apt-get for its whole run,
# and lock), the download cache's, and the package lists' (apt-get update).
APT_DPKG_LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/cache/apt/archives/lock)
APT_LISTS_LOCKS=(/var/lib/apt/lists/lock)

# apt_lock_holder FILE...: "PID NAME" of a process that holds a lock on one of the files, or
# nothing. apt and dpkg lock with fcntl, which no command of the base system can test without
# taking the lock itself; the kernel lists every lock in /proc/locks, by inode.
apt_lock_holder() {
  local file ino pid name
  for file in "$@"; do
    [ -e "$file" ] || continue
    ino=$(stat -c %i "$file") || continue
    # "1: POSIX  ADVISORY  WRITE 812 fe:00:4011 0 EOF"; a process waiting for it has "->" in
    # the second field and holds nothing.
    pid=$(awk -v ino="$ino" '$2 != "->" { n = split($6, id, ":"); if (id[n] == ino) { print $5; exit } }' /proc/locks)
    [ -n "$pid" ] || continue
    name=$(cat "/proc/$pid/comm" 2>/dev/null) || name="gone"
    [ "$pid" != -1 ] || name="unknown"  # an open-file lock names no process
    echo "$pid $name"
    return 0
  done
}

# apt_wait_for DEADLINE FILE...: returns when no process holds a lock on the files, saying once
# per holder what it waits for; fails at DEADLINE (in $SECONDS).
apt_wait_for() {
  local deadline=$1 holder seen="" start=$SECONDS
  shift
  while holder=$(apt_lock_holder "$@") && [ -n "$holder" ]; do
    if [ "$holder" != "$seen" ]; then
      printf '\033[1m==> waiting for the package manager (held by process %s: %s) ...\033[0m\n' \
        "${holder%% *}" "${holder#* }" >&2
      seen=$holder
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "gave up waiting for the package manager after $((SECONDS - start)) s" \
        "(held by process ${holder%% *}: ${holder#* }); TARNWICK_APT_WAIT=$APT_WAIT seconds" >&2
      return 1
    fi
    sleep 1
  done
  [ -z "$seen" ] || printf '\033[1m==> the package manager is free (waited %s s)\033[0m\n' "$((SECONDS - start))" >&2
}

apt_get() {
  local verb=$1 deadline=$((SECONDS + APT_WAIT)) locks=() err rc
  case "$verb" in
    update) locks=("${APT_LISTS_LOCKS[@]}") ;;
    # These only read the lists and download into the working directory.
    source | download | changelog) ;;
    *) locks=("${APT_DPKG_LOCKS[@]}") ;;
  esac
  err=$(mktemp)
  while :; do
    [ ${#locks[@]} -eq 0 ] || apt_wait_for "$deadline" "${locks[@]}" || { rm -f "$err"; return 1; }
    rc=0
    # DPkg::Lock::Timeout makes install and remove wait for dpkg's locks themselves when another
    # apt takes them between the wait above and this call; apt-get update has no such option
    # and fails instead, so a lock error is waited out here and the call made again.
    "${APT_AS_ROOT[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get \
      -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) "$@" 2> "$err" || rc=$?
    if [ "$rc" -ne 0 ] && grep -q '^E: Could not get lock' "$err" && [ "$SECONDS" -lt "$deadline" ] &&
      [ ${#locks[@]} -gt 0 ]; then
      sleep 1
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return "$rc"
  done
}

apt_cache() {
  LC_ALL=C apt-cache "$@"  # read by the scripts: untranslated
}
