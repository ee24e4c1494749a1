#!/usr/bin/env bash
# Checks the release that packaging/release/build.sh left in dist/ (called by
# `./dev release --check`, after build/tarnwick-sim is built):
#   - dist/SHA256SUMS with `sha256sum -c`; the tool in the tarball is static and stripped, and
#     the bill of materials names every component with a version, a checksum, a licence and
#     where it was downloaded from, tarnwick itself as Apache-2.0 (LICENSE and LGPL-NOTICE
#     beside it); every component is the archive's current version (apt's candidate, or the
#     source apt-get source takes);
#   - the README's Install steps for the tarball, run as written into a clean root, install
#     every file shipped to be installed, and its list of CA bundles is the tool's;
#   - packaging/apt.sh waits for a held package manager lock and says who holds it;
#   - in an empty root (a chroot holding only the tool, /etc/hosts, /etc/resolv.conf, a CA
#     bundle and the simulator's certificate) a dry run and a real run against tarnwick-sim on
#     loopback, reached by a host name from that /etc/hosts, with TLS verification on: their
#     SUMMARY lines and exit statuses must be those of build/tarnwick run beside it;
#   - in such a root, a real run with a registry (a PostgreSQL cluster of tests/support/registry-db
#     on loopback, reached as localhost with TLS verify-full): the same SUMMARY, and
#     `registry status` there shows the account's use cases done;
#   - the same root without a bundle: the first TLS call fails naming the paths tried, while
#     SSL_CERT_FILE and --disable-ssl-verification still get through.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
source packaging/apt.sh  # apt_get, apt_cache: wait for the package manager's locks
VERSION=$(sed -n 's/^project(tarnwick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
NAME=tarnwick-$VERSION-linux-x86_64
HOST=sim.tarnwick.test
ACCOUNT=a1b2c3d4e5f60718293a4b5c6d7e8f90
SIM=$ROOT/build/tarnwick-sim
DYNAMIC=$ROOT/build/tarnwick
CHROOT=$(command -v chroot || echo /usr/sbin/chroot)

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }
fail() { echo "release check FAILED: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "chroot needs root"
[ -x "$SIM" ] && [ -x "$DYNAMIC" ] || fail "build/tarnwick and build/tarnwick-sim are needed (./dev build)"

WORK=$(mktemp -d /tmp/tarnwick-release-check-XXXXXX)
PIDS=()  # what this check started in the background, ended when it ends
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  [ -z "${REGISTRY_DB:-}" ] || "$ROOT/tests/support/registry-db" stop "$REGISTRY_DB" || true
  rm -rf "$WORK"
}
trap cleanup EXIT

say "checking dist/SHA256SUMS"
(cd dist && sha256sum -c SHA256SUMS) || fail "SHA256SUMS"
tar -xzf "dist/$NAME.tar.gz" -C "$WORK"
PKG=$WORK/$NAME
for f in tarnwick tarnwick.1 README.md LICENSE LGPL-NOTICE completions/tarnwick.bash completions/_tarnwick \
    completions/tarnwick.fish sbom.spdx.json; do
  [ -s "$PKG/$f" ] || fail "$f missing from the tarball"
done
info=$(file -b "$PKG/tarnwick")
echo "   $info"
[[ $info == *"statically linked"* ]] || fail "the tool is not statically linked"
[[ $info == *"stripped"* && $info != *"not stripped"* ]] || fail "the tool is not stripped"
"$PKG/tarnwick" --version | grep -qx "tarnwick $VERSION" || fail "--version does not name $VERSION"
# Every component: a version, a SHA-256, a licence, a licence text in the tarball.
jq -e '.spdxVersion == "SPDX-2.3" and (.packages | length) > 1 and
       all(.packages[]; (.versionInfo | length) > 0 and (.checksums | map(.algorithm) | index("SHA256")) != null) and
       all(.packages[] | select(.name != "tarnwick"); .licenseDeclared != "NOASSERTION")' \
  "$PKG/sbom.spdx.json" > /dev/null || fail "sbom.spdx.json lacks a version, checksum or licence"
for c in $(jq -r '.packages[].name | select(. != "tarnwick")' "$PKG/sbom.spdx.json"); do
  [ -n "$(ls -A "$PKG/licenses/$c" 2>/dev/null)" ] || fail "no licence text for $c"
done
echo "   $(jq -r '[.packages[] | .name + " " + .versionInfo] | join(", ")' "$PKG/sbom.spdx.json")"
jq -e 'all(.packages[] | select(.name != "tarnwick"); .downloadLocation | startswith("http"))' \
  "$PKG/sbom.spdx.json" > /dev/null ||
  fail "sbom.spdx.json lacks the download location of $(jq -r '[.packages[] | select(.name != "tarnwick" and
    (.downloadLocation | startswith("http") | not)) | .name + " " + .versionInfo] | join(", ")' "$PKG/sbom.spdx.json")"

say "the licence: Apache-2.0, and the note on the LGPL C library"
jq -e '.packages[] | select(.name == "tarnwick") | .licenseDeclared == "Apache-2.0" and .licenseConcluded == "Apache-2.0"' \
  "$PKG/sbom.spdx.json" > /dev/null || fail "sbom.spdx.json does not declare Apache-2.0 for tarnwick"
cmp -s "$PKG/LICENSE" "$ROOT/LICENSE" && grep -q 'Apache License' "$PKG/LICENSE" ||
  fail "LICENSE in the tarball is not the repository's Apache License"
glibc=$(jq -r '.packages[] | select(.name == "glibc") | .versionInfo' "$PKG/sbom.spdx.json")
grep -qF "libc6-dev $glibc" "$PKG/LGPL-NOTICE" && grep -q '^Relinking' "$PKG/LGPL-NOTICE" ||
  fail "LGPL-NOTICE does not name glibc $glibc or say how to relink"
echo "   tarnwick Apache-2.0; LGPL-NOTICE: glibc $glibc"

# The archive's current versions: a release from an image older than the archive once carried an
# OpenSSL three security updates behind. (A deb-src entry is there: build.sh added it.)
say "every component at the archive's current version"
apt_get update -qq
behind=()
while IFS=' ' read -r name ver purl; do
  pkg=${purl#pkg:deb/debian/}
  pkg=${pkg%%@*}
  case "$purl" in
    *'?arch=source')  # the source apt-get source takes now, unless its files cannot be had
      want=$(cd "$WORK" && apt_get source --print-uris -qq "$pkg" | awk '$2 ~ /\.dsc$/ {print $2}')
      [ "$want" = "${pkg}_${ver#*:}.dsc" ] && continue
      mkdir -p "$WORK/fetch-$pkg"
      if [ -n "$want" ] && ! (cd "$WORK/fetch-$pkg" && apt_get source -qq --download-only "$pkg" > /dev/null 2>&1) &&
         jq -e --arg n "$name" --arg w "$want" '.packages[] | select(.name == $n) | .sourceInfo | contains($w + " (")' \
           "$PKG/sbom.spdx.json" > /dev/null; then
        echo "   $name $ver: the archive's $want cannot be fetched, as the bill of materials says"
      else
        behind+=("$name $ver (the archive has ${want:-nothing})")
      fi ;;
    *)
      want=$(apt_cache policy "$pkg" | awk '$1 == "Candidate:" {print $2}')
      [ "$want" = "$ver" ] || behind+=("$name $ver (the archive has $pkg ${want:-nothing})") ;;
  esac
done < <(jq -r '.packages[] | select(.name != "tarnwick") | .name + " " + .versionInfo + " " +
                (.externalRefs[] | select(.referenceType == "purl") | .referenceLocator)' "$PKG/sbom.spdx.json")
[ ${#behind[@]} -eq 0 ] || fail "not the archive's current version: $(printf '%s; ' "${behind[@]}")"
echo "   all $(jq '.packages | length - 1' "$PKG/sbom.spdx.json") components"

# The Install section, as a person would follow it: the tarball's README, its code block for the
# tarball, run step by step in a clean folder, with every absolute path put under a root that
# holds only what every distribution has (no man1/, no completion folders).
say "the README's Install steps for the tarball, in a clean root"
walk=$WORK/walk dest=$WORK/walk-root
mkdir -p "$walk" "$dest/usr/local/bin" "$dest/usr/share"
cp "dist/$NAME.tar.gz" dist/SHA256SUMS "$walk/"
awk '/^- \*\*The release tarball\*\*/ {t = 1} t && /^  ```/ {if (b) exit; b = 1; next} b {print}' "$PKG/README.md" |
  sed "s/^  //; s/<version>/$VERSION/g; s| /| $dest/|g" > "$WORK/walk.sh"
[ -s "$WORK/walk.sh" ] || fail "no code block under the README's release tarball"
(cd "$walk" && bash -euxo pipefail "$WORK/walk.sh") > "$WORK/walk.out" 2>&1 ||
  { cat "$WORK/walk.out" >&2; fail "a step of the README's Install section failed"; }
# Each shipped file under the name its reader looks for.
for entry in "tarnwick|/bin/tarnwick" "tarnwick.1|/man1/tarnwick.1" \
    "completions/tarnwick.bash|/bash-completion/completions/tarnwick" "completions/_tarnwick|/_tarnwick" \
    "completions/tarnwick.fish|/tarnwick.fish"; do
  f=${entry%%|*} found=""
  while IFS= read -r -d '' got; do
    cmp -s "$got" "$PKG/$f" && found=$got
  done < <(find "$dest" -type f -path "*${entry#*|}" -print0)
  [ -n "$found" ] || fail "no step of the README installs $f (as ...${entry#*|})"
  echo "   $f -> ${found#"$dest"}"
done
[ -x "$dest/usr/local/bin/tarnwick" ] || fail "the README installs the tool where it is not executable"

say "a certificate for $HOST and the simulators"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$HOST" \
  -addext "subjectAltName=DNS:$HOST,IP:127.0.0.1" -keyout "$WORK/sim.key" -out "$WORK/sim.pem" 2> /dev/null
# start_sim NAME: a fresh simulator with the built-in scenario; its port in PORT. (Not run in a
# command substitution: its process id must reach the cleanup of this shell.)
start_sim() {
  "$SIM" --port 0 --cert "$WORK/sim.pem" --key "$WORK/sim.key" > "$WORK/$1.out" 2> "$WORK/$1.err" &
  PIDS+=($!)
  local url=""
  for _ in $(seq 1200); do url=$(head -n 1 "$WORK/$1.out" 2>/dev/null || true); [ -n "$url" ] && break; sleep 0.05; done
  [ -n "$url" ] || { cat "$WORK/$1.err" >&2; fail "the simulator did not start"; }
  PORT=${url##*:}
}

# make_root DIR [bundle]: the empty root; with "bundle", the system's CAs and the simulator's
# certificate in the enterprise-Linux place (so the search beyond Debian's path is used).
make_root() {
  mkdir -p "$1/etc"
  cp "$PKG/tarnwick" "$1/tarnwick"
  printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$HOST" > "$1/etc/hosts"
  printf 'nameserver 127.0.0.1\n' > "$1/etc/resolv.conf"
  cp "$WORK/sim.pem" "$1/sim.pem"
  if [ "${2:-}" = bundle ]; then
    mkdir -p "$1/etc/pki/tls/certs"
    cat $(ls /etc/ssl/certs/ca-certificates.crt 2>/dev/null) "$WORK/sim.pem" > "$1/etc/pki/tls/certs/ca-bundle.crt"
  fi
}

# in_root DIR NAME PORT [flags...]: the tool in the root (from its /), with nothing of the
# caller's environment; output in $WORK/NAME.out, exit status in $WORK/NAME.status.
in_root() {
  local dir=$1 name=$2 port=$3 status=0
  shift 3
  env -i PATH=/ TARNWICK_IAM_URL="https://$HOST:$port" "${EXTRA_ENV[@]}" "$CHROOT" "$dir" /tarnwick \
    --server "https://$HOST:$port" -e fenrow -k demo-api-key -a "$ACCOUNT" "$@" > "$WORK/$name.out" 2>&1 || status=$?
  echo "$status" > "$WORK/$name.status"
}
# beside NAME PORT [flags...]: build/tarnwick on the host, trusting the certificate by flag.
beside() {
  local name=$1 port=$2 status=0
  shift 2
  mkdir -p "$WORK/$name.dir"
  (cd "$WORK/$name.dir" && TARNWICK_IAM_URL="https://127.0.0.1:$port" "$DYNAMIC" --server "https://127.0.0.1:$port" \
    --ca-cert "$WORK/sim.pem" -e fenrow -k demo-api-key -a "$ACCOUNT" "$@" > "$WORK/$name.out" 2>&1) || status=$?
  echo "$status" > "$WORK/$name.status"
}
# The SUMMARY lines without their time stamp and state file name, and the exit status.
summary() {
  sed -n 's/^[0-9/]* [0-9:]* \(SUMMARY::.*\)/\1/p' "$WORK/$1.out" | sed 's/; state file: .*//'
  echo "exit $(cat "$WORK/$1.status")"
}
same() {  # same STATIC DYNAMIC WHAT
  local got want
  got=$(summary "$1")
  want=$(summary "$2")
  printf '%s\n' "$got" | sed 's/^/   /'
  grep -q '^SUMMARY::' <<< "$got" || { cat "$WORK/$1.out" >&2; fail "$3: no SUMMARY line"; }
  [ "$got" = "$want" ] || { diff <(echo "$want") <(echo "$got") >&2; cat "$WORK/$1.out" >&2; fail "$3 differs from build/tarnwick"; }
}

EXTRA_ENV=()
say "in an empty root, verifying TLS, at https://$HOST (dry run, then real run)"
make_root "$WORK/root" bundle
start_sim static
port=$PORT
in_root "$WORK/root" static-dry "$port"
in_root "$WORK/root" static-real "$port" --dry-run=false
start_sim dynamic
dport=$PORT
beside dynamic-dry "$dport"
beside dynamic-real "$dport" --dry-run=false
same static-dry dynamic-dry "the dry run"
same static-real dynamic-real "the real run"
[ -n "$(ls "$WORK/root/reports/$ACCOUNT/"*.csv 2>/dev/null)" ] || fail "no state file in the root's reports/"

# The registry from the same root: libpq built in, the host name looked up from the root's
# /etc/hosts by the tool itself (no name service modules there), TLS verified against that name,
# the password from PGPASSWORD. The run must end as build/tarnwick's did, and the registry must
# hold its account's use cases as done.
say "in an empty root, a real run with a registry at localhost (TLS verify-full)"
REGISTRY_DB=$WORK/registry-db
chmod 755 "$WORK"  # the server runs as "nobody" under root, and must reach its folder
"$ROOT/tests/support/registry-db" start "$REGISTRY_DB" > /dev/null
registry_env() { sed -n "s/^$1=//p" "$REGISTRY_DB/env"; }
make_root "$WORK/regroot" bundle
cp "$(registry_env ca)" "$WORK/regroot/registry-ca.crt"
REGISTRY="postgresql://$(registry_env user)@localhost:$(registry_env port)/postgres?sslmode=verify-full&sslrootcert=/registry-ca.crt"
start_sim registry
EXTRA_ENV=(PGPASSWORD="$(registry_env password)")
in_root "$WORK/regroot" static-registry "$PORT" --dry-run=false --registry "$REGISTRY"
same static-registry dynamic-real "the real run with a registry"
env -i PATH=/ "${EXTRA_ENV[@]}" "$CHROOT" "$WORK/regroot" /tarnwick registry status --json --registry "$REGISTRY" \
  > "$WORK/registry-status.json" 2> "$WORK/registry-status.err" ||
  { cat "$WORK/registry-status.err" >&2; fail "registry status in the root"; }
# Its counts are the SUMMARY's: done = migrated + master copies, failed = failed + partially.
count() {  # count WORDS: the SUMMARY's number before WORDS, 0 when it names none
  local n
  n=$(summary static-registry | sed -n "s/.* \([0-9][0-9]*\) $1.*/\1/p" | head -n 1)
  echo "${n:-0}"
}
done_want=$(( $(count migrated) + $(count 'skipped as master copy') ))
failed_want=$(( $(count 'partially migrated') + $(count failed) ))
jq -e --arg a "$ACCOUNT" --argjson d "$done_want" --argjson f "$failed_want" 'map(select(.account == $a)) |
    length == 1 and .[0].done == $d and .[0].failed == $f and .[0].left == 0 and .[0].running == false' \
  "$WORK/registry-status.json" > /dev/null ||
  { cat "$WORK/registry-status.json" >&2; fail "the registry's counts are not the run's (done $done_want, failed $failed_want)"; }
echo "   registry status: $(jq -c '.[0] | {account, done, left, failed, running}' "$WORK/registry-status.json")"
! grep -qF "$(registry_env password)" "$WORK/static-registry.out" "$WORK/registry-status.json" "$WORK/registry-status.err" ||
  fail "the registry's password appears in the output"
EXTRA_ENV=()

say "in an empty root without a CA bundle"
make_root "$WORK/bare"
in_root "$WORK/bare" no-bundle "$port"
[ "$(cat "$WORK/no-bundle.status")" != 0 ] || fail "a run without any CA bundle succeeded"
grep -q "no certificate authorities to verify the server with: no CA bundle at /etc/ssl/certs/ca-certificates.crt" \
  "$WORK/no-bundle.out" || { cat "$WORK/no-bundle.out" >&2; fail "no message naming the paths tried"; }
grep -m 1 'no certificate authorities' "$WORK/no-bundle.out" | cut -c1-150 | sed 's/^/   /; s/$/.../'
# The README names every place the tool looks, so a person can put a bundle where it is found.
grep -q 'no CA bundle at /.*, and no certificates in /' "$WORK/no-bundle.out" || fail "the paths tried are not in the message"
for path in $(sed -n 's/.*no CA bundle at \(.*\), and no certificates in \([^;]*\);.*/\1, \2/p' "$WORK/no-bundle.out" |
    head -n 1 | sed 's/, / /g'); do
  grep -qF "\`$path\`" "$PKG/README.md" || fail "the README's list of CA bundles lacks $path, where the tool looks"
done
EXTRA_ENV=(SSL_CERT_FILE=/sim.pem)
in_root "$WORK/bare" cert-file "$port"
grep -q '^[0-9/]* [0-9:]* SUMMARY::' "$WORK/cert-file.out" || { cat "$WORK/cert-file.out" >&2; fail "SSL_CERT_FILE"; }
echo "   SSL_CERT_FILE=/sim.pem: $(summary cert-file | head -n 1 | cut -c1-60)..."
EXTRA_ENV=()
in_root "$WORK/bare" no-verify "$port" --disable-ssl-verification
grep -q '^[0-9/]* [0-9:]* SUMMARY::' "$WORK/no-verify.out" || { cat "$WORK/no-verify.out" >&2; fail "--disable-ssl-verification"; }
echo "   --disable-ssl-verification: $(summary no-verify | head -n 1 | cut -c1-60)..."
# The man page names the simulator, which the tarball does not ship: it says where it comes from.
grep -A 3 '^\.B tarnwick\\-sim' "$PKG/tarnwick.1" | grep -q 'Debian package' ||
  fail "tarnwick.1 names tarnwick-sim without saying it comes with the Debian package, not the tarball"

# packaging/apt.sh before a lock held by another process (here flock(1) on a file of the check's
# own, standing in for dpkg's lock): it says who holds it, waits, and only then runs apt-get (a
# stand-in that prints its arguments); with no time left it gives up, naming the holder.
say "apt waits for the package manager"
mkdir -p "$WORK/stub"
printf '#!/bin/sh\necho "apt-get ran: $*"\n' > "$WORK/stub/apt-get"
chmod +x "$WORK/stub/apt-get"
touch "$WORK/lock"
flock "$WORK/lock" sh -c "touch '$WORK/held'; while [ ! -e '$WORK/release' ]; do sleep 0.1; done" &
PIDS+=($!)
holder=$!
wait_for() {  # wait_for WHAT COMMAND...: until COMMAND succeeds, five minutes at most
  local _
  for _ in $(seq 3000); do "${@:2}" && return 0; sleep 0.1; done
  fail "$1"
}
wait_for "flock did not take the lock" test -e "$WORK/held"
apt_in_check() {  # apt_in_check WAIT OUT: apt_get install in a shell of its own, the lock file ours
  (
    source packaging/apt.sh
    APT_WAIT=$1 APT_DPKG_LOCKS=("$WORK/lock") PATH="$WORK/stub:$PATH"
    apt_get install -y tarnwick-example
  ) > "$WORK/$2" 2>&1
}
status=0
apt_in_check 0 apt-gave-up || status=$?
[ "$status" != 0 ] && grep -q "gave up waiting for the package manager .*(held by process $holder: flock)" "$WORK/apt-gave-up" &&
  ! grep -q 'apt-get ran' "$WORK/apt-gave-up" || { cat "$WORK/apt-gave-up" >&2; fail "apt_get with no time left"; }
apt_in_check 600 apt-waited &
waiter=$!
PIDS+=($waiter)
wait_for "apt_get did not say what it waits for" grep -q "waiting for the package manager (held by process $holder: flock)" "$WORK/apt-waited"
! grep -q 'apt-get ran' "$WORK/apt-waited" || { cat "$WORK/apt-waited" >&2; fail "apt_get ran apt-get while the lock was held"; }
touch "$WORK/release"
wait "$waiter" && grep -q '^apt-get ran: -o DPkg::Lock::Timeout=[0-9]* install -y tarnwick-example$' "$WORK/apt-waited" ||
  { cat "$WORK/apt-waited" >&2; fail "apt_get after the lock was released"; }
sed 's/\x1b\[[0-9;]*m//g; s/^/   /' "$WORK/apt-waited"
say "the release checks out"
