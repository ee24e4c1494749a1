#!/usr/bin/env bash
# Builds the static release (called by `./dev release`, which first installs the packages):
#   dist/tarnwick-<version>-linux-x86_64.tar.gz   the stripped static tool, its manual page and
#                                                  completions, the README, LICENSE, LGPL-NOTICE
#                                                  (relinking it with another C library), the
#                                                  licence texts of every library compiled in,
#                                                  sbom.spdx.json
#   dist/SHA256SUMS                                as `sha256sum -c` reads it
#
# Every library comes from Debian at the archive's current version: the static archives its -dev
# packages ship (OpenSSL, zlib, RE2, yaml-cpp, c-ares, nghttp2, and the C and C++ runtimes),
# upgraded first, and libcurl and simdjson built here from Debian's current source packages,
# fetched with `apt-get source`, which checks them against the archive's signed index.
#
# packaging/release/build.sh --record-sources only fetches the sources and writes their SHA-256
# sums to sources.sha256, the record of what the release was built from.
set -euo pipefail
trap 'echo "release build failed (packaging/release/build.sh line $LINENO)" >&2' ERR
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
HERE=packaging/release
source packaging/apt.sh  # apt_get, apt_cache: wait for the package manager's locks
RECORD_SOURCES=0
case "${1:-}" in
  "") ;;
  --record-sources) RECORD_SOURCES=1 ;;
  *) echo "usage: packaging/release/build.sh [--record-sources]" >&2; exit 2 ;;
esac
# The source packages built here, at the version apt picks from the archive (the source of
# the package's candidate, or the newest): a security update is taken as it is published.
# (Debian's libpq.a is built with Kerberos and LDAP, which Debian ships no static archives of,
# and without PostgreSQL's helper archives: libpq is built here without them.)
SOURCE_PACKAGES=(curl simdjson postgresql-15)
# The packages whose static archives are linked in, by component (for the bill of materials).
#   name|-dev package|archives|SPDX licence
DEB_COMPONENTS=(
  "openssl|libssl-dev|libssl.a libcrypto.a|Apache-2.0"
  "zlib|zlib1g-dev|libz.a|Zlib"
  "re2|libre2-dev|libre2.a|BSD-3-Clause"
  "yaml-cpp|libyaml-cpp-dev|libyaml-cpp.a|MIT"
  "c-ares|libc-ares-dev|libcares.a|MIT"
  "nghttp2|libnghttp2-dev|libnghttp2.a|MIT"
  "glibc|libc6-dev|libc.a libm.a|LGPL-2.1-or-later"
  "libstdc++|libstdc++-12-dev|libstdc++.a|GPL-3.0-or-later WITH GCC-exception-3.1"
  "libgcc|libgcc-12-dev|libgcc.a libgcc_eh.a|GPL-3.0-or-later WITH GCC-exception-3.1"
)
#   name|source package|licence file in its tree|SPDX licence
SOURCE_COMPONENTS=(
  "curl|curl|COPYING|curl"
  "simdjson|simdjson|LICENSE|Apache-2.0"
  "libpq|postgresql-15|COPYRIGHT|PostgreSQL"
)

CACHE=${TARNWICK_RELEASE_CACHE:-/var/cache/tarnwick-release}  # kept between runs where the machine is
OUT=build-release
DIST=dist
JOBS=$(nproc 2>/dev/null || echo 2)
VERSION=$(sed -n 's/^project(tarnwick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
NAME=tarnwick-$VERSION-linux-x86_64
# Same optimisation as build/ (RelWithDebInfo is -O2), without the debugging data a stripped
# binary drops anyway. The processor level is the Debian package's, never the build machine's.
OPT="-O2 -DNDEBUG"
ARCH="-march=x86-64-v2 -mpclmul"

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }
sudo_=()
[ "$(id -u)" -eq 0 ] || sudo_=(sudo)

# The deb-src entries are copies of the machine's own Debian deb entries (those signed with
# Debian's archive key), in a file of their own, so the source comes from the archive the
# binary packages come from. Rewritten only when it would change; update_lists reads it.
ensure_deb_src() {
  local want list=/etc/apt/sources.list.d/tarnwick-deb-src.sources f
  want=$(
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$f" != "$list" ] || continue
      awk 'BEGIN {RS = ""; ORS = "\n\n"}
           /(^|\n)Types: *deb *(\n|$)/ && /debian-archive-keyring/ {sub(/Types: *deb */, "Types: deb-src"); print}' "$f"
    done
  )
  [ -n "$want" ] || { echo "no deb entry of Debian's archive under /etc/apt/sources.list.d to copy as deb-src" >&2; exit 1; }
  if [ ! -f "$list" ] || [ "$(cat "$list")" != "$want" ]; then
    say "adding the deb-src entries ($list)"
    printf '%s\n' "$want" | "${sudo_[@]}" tee "$list" > /dev/null
  fi
}

update_lists() {
  ensure_deb_src
  say "updating the package lists"
  apt_get update -qq
}

candidate() { apt_cache policy "$1" | awk '$1 == "Candidate:" {print $2}'; }

# Every package linked in at the archive's current version: a machine's image is often older
# than the archive (a release once carried OpenSSL 3.0.19 while Debian's security archive had
# 3.0.22), and `./dev` only installs what is missing. Installing a -dev package that is there
# upgrades it to its candidate, with the run-time package it requires at the same version.
upgrade_packages() {
  local pkgs=() entry name pkg rest stale=()
  for entry in "${DEB_COMPONENTS[@]}"; do
    IFS='|' read -r name pkg rest <<< "$entry"
    pkgs+=("$pkg")
  done
  say "bringing the linked packages to the archive's versions (${pkgs[*]})"
  apt_get install -y -qq --no-install-recommends "${pkgs[@]}" > /dev/null
  # A package on hold, or pinned, stays behind: the release would carry it, so it stops here.
  for pkg in "${pkgs[@]}"; do
    [ "$(dpkg-query -W -f='${Version}' "$pkg")" = "$(candidate "$pkg")" ] ||
      stale+=("$pkg $(dpkg-query -W -f='${Version}' "$pkg") (the archive has $(candidate "$pkg"))")
  done
  [ ${#stale[@]} -eq 0 ] || { printf 'not at the archive version: %s\n' "${stale[@]}" >&2; exit 1; }
}

# The archive's current source of each of SOURCE_PACKAGES, into $CACHE. apt-get source checks
# the .dsc against the archive's signed Sources index and every other file against the .dsc,
# files already in $CACHE too, before it keeps one. What was taken, by package:
declare -A SRC_VERSION SRC_DSC SRC_ORIG SRC_URI SRC_FILES SRC_PASSED_OVER
fetch_one() {  # fetch_one PACKAGE [VERSION]: apt's pick, or that version; false when a file cannot be had
  local pkg=$1 spec=$1${2:+=$2} uris
  # Asked from an empty directory, where apt lists every file instead of skipping those it has.
  uris=$(cd "$OUT/uris" && apt_get source --print-uris -qq "$spec") || return 1
  SRC_FILES[$pkg]=$(awk '{print $2}' <<< "$uris")
  SRC_DSC[$pkg]=$(awk '$2 ~ /\.dsc$/ {print $2}' <<< "$uris")
  SRC_ORIG[$pkg]=$(awk '$2 ~ /\.orig\.tar\.[a-z0-9]+$/ {print $2}' <<< "$uris")
  SRC_URI[$pkg]=$(awk -v f="${SRC_ORIG[$pkg]}" '$2 == f {gsub(/'"'"'/, "", $1); print $1}' <<< "$uris")
  [ -n "${SRC_DSC[$pkg]}" ] && [ -n "${SRC_ORIG[$pkg]}" ] ||
    { echo "apt-get source names no .dsc and orig tarball for $spec" >&2; exit 1; }
  # apt's download sandbox user may not write there: downloads run as root then, quietly.
  (cd "$CACHE" && apt_get source -qq --download-only "$spec" 2>&1) > "$OUT/fetch-$pkg.log" || return 1
  SRC_VERSION[$pkg]=$(sed -n 's/^Version: *//p' "$CACHE/${SRC_DSC[$pkg]}")
}

# A version the archive's index names but whose files its mirror no longer serves (seen with a
# security update's source) is passed over for the newest older one that can be fetched, loudly,
# and the bill of materials says so; no source at all stops the build.
fetch_sources() {
  "${sudo_[@]}" mkdir -p "$CACHE"
  mkdir -p "$OUT/uris"
  say "fetching the source packages ${SOURCE_PACKAGES[*]} (into $CACHE, checked against the archive's signed index)"
  local pkg wanted why ver
  for pkg in "${SOURCE_PACKAGES[@]}"; do
    if ! fetch_one "$pkg"; then
      wanted=${SRC_DSC[$pkg]:-}
      why=$(grep -o '[0-9][0-9][0-9]  *[A-Z][A-Za-z ]*[a-z]' "$OUT/fetch-$pkg.log" | head -n 1 | tr -s ' ')
      [ -n "$wanted" ] || { cat "$OUT/fetch-$pkg.log" >&2; exit 1; }
      local took=""
      while read -r ver; do
        [ "${pkg}_${ver#*:}.dsc" != "$wanted" ] || continue
        dpkg --compare-versions "${ver#*:}" lt "$(sed "s/^${pkg}_//; s/\.dsc\$//" <<< "$wanted")" || continue
        if fetch_one "$pkg" "$ver"; then took=$ver; break; fi
      done < <(apt_cache showsrc "$pkg" | sed -n 's/^Version: *//p' | sort -u -r -V)
      [ -n "$took" ] || { cat "$OUT/fetch-$pkg.log" >&2; echo "no source of $pkg could be fetched" >&2; exit 1; }
      SRC_PASSED_OVER[$pkg]="$wanted (${why:-not downloadable})"
      say "warning: the archive names $wanted, whose files cannot be fetched (${why:-not downloadable}): building $pkg $took, the newest source that can be"
    fi
    grep -v 'Download is performed unsandboxed' "$OUT/fetch-$pkg.log" >&2 || true
    echo "   $pkg ${SRC_VERSION[$pkg]}: ${SRC_DSC[$pkg]} $(sha "$CACHE/${SRC_DSC[$pkg]}")" >&2
  done
}

# sources.sha256 records the source files of the last release, to tell when the archive has
# moved on (a security update): a note, not a stop, since apt has checked the files it gave.
# --record-sources writes the current ones there.
record_sources() {
  local current pkg f recorded
  current=$(for pkg in "${SOURCE_PACKAGES[@]}"; do
    for f in ${SRC_FILES[$pkg]}; do (cd "$CACHE" && sha256sum "$f"); done
  done)
  if [ "$RECORD_SOURCES" = 1 ]; then
    printf '%s\n' "$current" > "$HERE/sources.sha256"
    say "recorded the source files in $HERE/sources.sha256"
    return 0
  fi
  [ "$(sort <<< "$current")" != "$(sort "$HERE/sources.sha256")" ] || return 0
  for pkg in "${SOURCE_PACKAGES[@]}"; do
    recorded=$(awk -v p="${pkg}_" 'index($2, p) == 1 && $2 ~ /\.dsc$/ {print $2}' "$HERE/sources.sha256")
    if [ "$recorded" != "${SRC_DSC[$pkg]}" ]; then
      say "note: the archive's $pkg source is ${SRC_DSC[$pkg]}; $HERE/sources.sha256 records ${recorded:-none}"
    elif [ "$(grep -F "  ${pkg}_" <<< "$current" | sort)" != "$(grep -F "  ${pkg}_" "$HERE/sources.sha256" | sort)" ]; then
      say "note: the files of ${SRC_DSC[$pkg]} differ from those $HERE/sources.sha256 records"
    fi
  done
  say "note: \`./dev release --record-sources\` records the sources this release is built from"
}

# A build tree made with other library versions or sources is built again from nothing: a
# package's files keep their dates, older than objects built before an upgrade, so ninja
# would take the old objects as up to date.
fresh_trees() {
  local want entry name pkg rest
  want=$(
    for entry in "${DEB_COMPONENTS[@]}"; do
      IFS='|' read -r name pkg rest <<< "$entry"
      echo "$pkg $(dpkg-query -W -f='${Version}' "$pkg")"
    done
    for pkg in "${SOURCE_PACKAGES[@]}"; do echo "$pkg $(sha "$CACHE/${SRC_DSC[$pkg]}")"; done
  )
  [ "$(cat "$OUT/inputs" 2>/dev/null)" != "$want" ] || return 0
  rm -rf "$OUT/curl" "$OUT/pq-build" "$OUT/pq" "$OUT/tarnwick"
  mkdir -p "$OUT"
  echo "$want" > "$OUT/inputs"
}

unpack() {  # unpack PACKAGE: into $OUT/src/PACKAGE, Debian's patches applied
  local pkg=$1
  # A tree unpacked from the same checked files is kept, so a second run rebuilds nothing.
  local stamp="$OUT/src/$pkg.unpacked" want
  want=$(sha "$CACHE/${SRC_DSC[$pkg]}")
  [ -d "$OUT/src/$pkg" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$want" ] && return 0
  rm -rf "$OUT/src/$pkg" "$stamp"
  mkdir -p "$OUT/src"
  dpkg-source --no-check -x "$CACHE/${SRC_DSC[$pkg]}" "$OUT/src/$pkg" > "$OUT/src/$pkg.log" 2>&1 ||
    { cat "$OUT/src/$pkg.log" >&2; exit 1; }
  echo "$want" > "$stamp"
}

# libcurl with what the tool uses: HTTP/1.1 and HTTP/2, TLS through OpenSSL, gzip, proxies,
# Basic authentication for them, and the c-ares resolver (no NSS module needed at run time).
# No built-in certificate path: the tool finds the system's bundle itself.
build_curl() {
  say "building libcurl from Debian's source"
  cmake -S "$OUT/src/curl" -B "$OUT/curl" -G Ninja -Wno-dev \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$OPT" -DCMAKE_C_FLAGS="$ARCH" \
    -DCMAKE_FIND_LIBRARY_SUFFIXES=.a \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_ENABLE_EXPORT_TARGET=OFF -DPICKY_COMPILER=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DENABLE_ARES=ON -DUSE_NGHTTP2=ON -DCURL_ZLIB=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_NETRC=ON \
    -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_MIME=ON \
    -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_GETOPTIONS=ON -DENABLE_UNIX_SOCKETS=OFF -DENABLE_WEBSOCKETS=OFF \
    -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON > "$OUT/curl-configure.log" 2>&1 ||
    { tail -n 30 "$OUT/curl-configure.log" >&2; exit 1; }
  grep -E 'Enabled (features|protocols|SSL backends)' "$OUT/curl-configure.log" | sed 's/^-- /   /' >&2
  cmake --build "$OUT/curl" -j "$JOBS" --target libcurl > "$OUT/curl-build.log" 2>&1 ||
    { tail -n 30 "$OUT/curl-build.log" >&2; exit 1; }
}

# libpq with what the registry uses: TCP and Unix sockets, TLS through OpenSSL, password and
# SCRAM logins. No Kerberos, LDAP, ICU, readline or zlib: nothing of them is reached, and Debian
# has no static archives of the first two. Built out of the source tree; what the tool links is
# staged in $OUT/pq: libpq.a and the two helper archives it needs (PostgreSQL's common code and
# its portability layer), and libpq's three public headers.
build_libpq() {
  say "building libpq from Debian's PostgreSQL source"
  local src=$ROOT/$OUT/src/postgresql-15 build=$OUT/pq-build stage=$OUT/pq
  if [ ! -f "$build/config.status" ]; then
    rm -rf "$build" && mkdir -p "$build"
    (cd "$build" && CFLAGS="$OPT $ARCH" "$src/configure" --with-openssl --without-gssapi --without-ldap \
      --without-icu --without-readline --without-zlib --without-systemd > ../pq-configure.log 2>&1) ||
      { tail -n 30 "$OUT/pq-configure.log" >&2; exit 1; }
  fi
  make -C "$build/src/interfaces/libpq" -j "$JOBS" all-static-lib > "$OUT/pq-build.log" 2>&1 ||
    { tail -n 30 "$OUT/pq-build.log" >&2; exit 1; }
  rm -rf "$stage" && mkdir -p "$stage/include" "$stage/lib"
  cp "$build/src/interfaces/libpq/libpq.a" "$build/src/common/libpgcommon_shlib.a" \
    "$build/src/port/libpgport_shlib.a" "$stage/lib/"
  cp "$src/src/interfaces/libpq/libpq-fe.h" "$src/src/include/postgres_ext.h" \
    "$build/src/include/pg_config_ext.h" "$stage/include/"
}

build_tarnwick() {
  say "building the static tarnwick ($OUT/tarnwick/)"
  cmake -S . -B "$OUT/tarnwick" -G Ninja -Wno-dev -DTARNWICK_STATIC_RELEASE=ON \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="$OPT" -DCMAKE_C_FLAGS_RELEASE="$OPT" \
    -DTARNWICK_NATIVE_ARCH=OFF -DTARNWICK_TARGET_ARCH="$ARCH" \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 \
    -DTARNWICK_CURL_SOURCE="$ROOT/$OUT/src/curl" -DTARNWICK_CURL_LIBRARY="$ROOT/$OUT/curl/lib/libcurl.a" \
    -DTARNWICK_SIMDJSON_SOURCE="$ROOT/$OUT/src/simdjson" -DTARNWICK_PQ_PREFIX="$ROOT/$OUT/pq" \
    > "$OUT/tarnwick-configure.log" 2>&1 ||
    { tail -n 30 "$OUT/tarnwick-configure.log" >&2; exit 1; }
  # The linker's notes about NSS functions that OpenSSL, c-ares and libpq hold but the tool never
  # reaches (libpq is handed addresses and a user name) go to the log; errors still show.
  cmake --build "$OUT/tarnwick" -j "$JOBS" --target tarnwick > "$OUT/tarnwick-build.log" 2>&1 ||
    { grep -v 'statically linked applications requires' "$OUT/tarnwick-build.log" | tail -n 40 >&2; exit 1; }
}

sha() { sha256sum "$1" | cut -d' ' -f1; }
lib_path() { "${CXX:-g++}" -print-file-name="$1"; }  # where the linker finds an archive

# The licence texts and sbom.spdx.json of everything compiled in.
write_bom() {
  local stage=$1 tool_sha=$2 created=$3 entry name pkg files lic src file ver uri=""
  mkdir -p "$stage/licenses" "$OUT/uris"
  local packages=()
  for entry in "${DEB_COMPONENTS[@]}"; do
    IFS='|' read -r name pkg files lic <<< "$entry"
    ver=$(dpkg-query -W -f='${Version}' "$pkg")
    src=$(dpkg-query -W -f='${source:Package}' "$pkg")
    # Where apt took the installed version from: the archive's current one, upgraded to above.
    # (A version the archive lacks, a package built locally, has none: the check refuses it.)
    uri=$(cd "$OUT/uris" && apt_get download --print-uris "$pkg=$ver" 2>/dev/null | awk 'NR == 1 {gsub(/'"'"'/, "", $1); print $1}') || uri=""
    [ -n "$uri" ] || say "warning: the archive has no $pkg $ver: its download location is NOASSERTION"
    mkdir -p "$stage/licenses/$name"
    cp -L "/usr/share/doc/$pkg/copyright" "$stage/licenses/$name/copyright"
    local sums=() f
    for f in $files; do
      file=$(lib_path "$f")
      [ -f "$file" ] || file=/usr/lib/x86_64-linux-gnu/$f
      sums+=("$(jq -n --arg f "$f" --arg s "$(sha "$file")" '{algorithm: "SHA256", checksumValue: $s, file: $f}')")
    done
    packages+=("$(jq -n --arg name "$name" --arg ver "$ver" --arg pkg "$pkg" --arg src "$src" --arg lic "$lic" --arg uri "${uri:-NOASSERTION}" \
      --argjson sums "$(printf '%s\n' "${sums[@]}" | jq -s .)" '{
        name: $name, SPDXID: ("SPDXRef-" + ($name | gsub("[^A-Za-z0-9.-]"; "-"))), versionInfo: $ver,
        supplier: "Organization: Debian", downloadLocation: $uri,
        sourceInfo: ("the static archives (" + ([$sums[].file] | join(", ")) + ") of the Debian package " + $pkg + " " + $ver + ", built from the Debian source package " + $src + "; the checksums are those of these archives"),
        filesAnalyzed: false, licenseConcluded: $lic, licenseDeclared: $lic, copyrightText: "NOASSERTION",
        checksums: [$sums[] | {algorithm, checksumValue}],
        externalRefs: [{referenceCategory: "PACKAGE-MANAGER", referenceType: "purl",
                        referenceLocator: ("pkg:deb/debian/" + $pkg + "@" + ($ver | @uri) + "?arch=amd64")}]}')")
  done
  for entry in "${SOURCE_COMPONENTS[@]}"; do
    IFS='|' read -r name pkg file lic <<< "$entry"
    ver=${SRC_VERSION[$pkg]}
    mkdir -p "$stage/licenses/$name"
    cp "$OUT/src/$pkg/$file" "$stage/licenses/$name/$file"
    cp "$OUT/src/$pkg/debian/copyright" "$stage/licenses/$name/copyright"
    packages+=("$(jq -n --arg name "$name" --arg ver "$ver" --arg pkg "$pkg" --arg lic "$lic" --arg uri "${SRC_URI[$pkg]:-NOASSERTION}" \
      --arg orig "${SRC_ORIG[$pkg]}" --arg osha "$(sha "$CACHE/${SRC_ORIG[$pkg]}")" \
      --arg dsc "${SRC_DSC[$pkg]}" --arg dsha "$(sha "$CACHE/${SRC_DSC[$pkg]}")" \
      --arg over "${SRC_PASSED_OVER[$pkg]:-}" '{
        name: $name, SPDXID: ("SPDXRef-" + $name), versionInfo: $ver, supplier: "Organization: Debian",
        downloadLocation: $uri,
        sourceInfo: ("built for this release from the Debian source package " + $pkg + " " + $ver + " (" + $dsc + ", SHA-256 " + $dsha + ", with Debian'"'"'s patches), fetched with apt-get source, which checked it against the archive'"'"'s signed Sources index; the checksum is that of " + $orig +
          (if $over == "" then "" else "; the archive'"'"'s newer " + $over + " could not be fetched when this release was built" end)),
        filesAnalyzed: false, licenseConcluded: $lic, licenseDeclared: $lic, copyrightText: "NOASSERTION",
        checksums: [{algorithm: "SHA256", checksumValue: $osha}],
        externalRefs: [{referenceCategory: "PACKAGE-MANAGER", referenceType: "purl",
                        referenceLocator: ("pkg:deb/debian/" + $pkg + "@" + ($ver | @uri) + "?arch=source")}]}')")
  done
  printf '%s\n' "${packages[@]}" | jq -s --arg ver "$VERSION" --arg name "$NAME" --arg sha "$tool_sha" --arg created "$created" '{
    spdxVersion: "SPDX-2.3", dataLicense: "CC0-1.0", SPDXID: "SPDXRef-DOCUMENT", name: $name,
    documentNamespace: ("https://tarnwick.invalid/spdx/" + $name + "-" + $sha),
    creationInfo: {created: $created, creators: ["Tool: tarnwick packaging/release/build.sh"]},
    documentDescribes: ["SPDXRef-tarnwick"],
    packages: ([{name: "tarnwick", SPDXID: "SPDXRef-tarnwick", versionInfo: $ver, downloadLocation: "NOASSERTION",
                 primaryPackagePurpose: "APPLICATION", filesAnalyzed: false, licenseConcluded: "Apache-2.0",
                 licenseDeclared: "Apache-2.0", copyrightText: "NOASSERTION",
                 checksums: [{algorithm: "SHA256", checksumValue: $sha}]}] + .),
    relationships: ([{spdxElementId: "SPDXRef-DOCUMENT", relationshipType: "DESCRIBES", relatedSpdxElement: "SPDXRef-tarnwick"}] +
                    [.[] | {spdxElementId: "SPDXRef-tarnwick", relationshipType: "STATIC_LINK", relatedSpdxElement: .SPDXID}])
  }' > "$stage/sbom.spdx.json"
}

# The GNU C Library is linked in, under the LGPL: the note says which one, where the tool's
# source is, and how to link the tool again with a C library of one's own.
write_lgpl_notice() {
  local ver src revision title="The GNU C Library in tarnwick $VERSION"
  ver=$(dpkg-query -W -f='${Version}' libc6-dev)
  src=$(dpkg-query -W -f='${source:Package}=${source:Version}' libc6-dev)
  revision=$(git rev-parse HEAD 2>/dev/null || echo "unknown")
  git diff --quiet HEAD 2>/dev/null || revision="$revision, with changes not committed"
  cat > "$1" <<EOF
$title
${title//?/=}

The static tool \`tarnwick\` in this directory contains the GNU C Library (glibc) ${ver%%-*}:
the static archives libc.a and libm.a of Debian's package libc6-dev $ver (built from
Debian's source package ${src%%=*} ${src#*=}), linked in unchanged. The GNU C Library is free
software under the GNU Lesser General Public License, version 2.1 or later:
licenses/glibc/copyright holds its copyright notices and licence terms, and Debian systems keep
the licence's full text in /usr/share/common-licenses/LGPL-2.1. Its source is Debian's:

    apt-get source $src    # on Debian 12, with a deb-src entry

The rest of the tool is tarnwick's own code, under the Apache License 2.0 (LICENSE), and the
libraries that sbom.spdx.json lists, each with its licence in licenses/. tarnwick's complete
source is available where this release is published, and it builds this tarball itself, so you
may change the C library and link the tool with your version. This tarball was built from the
revision

    $revision

Relinking with another C library
--------------------------------

On Debian 12, as root, in tarnwick's source:

1. The whole release, the usual way: build your glibc as Debian packages (\`apt-get source\`
   as above, change it, give it a higher version with \`dch --local\`, \`dpkg-buildpackage -b\`),
   install its libc6 and libc6-dev packages, and run

       ./dev release

   which links dist/tarnwick-$VERSION-linux-x86_64.tar.gz with the installed libc.a and libm.a.

2. By hand, with your glibc installed anywhere (DIR holds its libc.a, libm.a, crt1.o, crti.o
   and crtn.o): after one \`./dev release\`, build-release/tarnwick/ holds the tool's object
   files and the command that linked them:

       cd build-release/tarnwick
       ninja -t commands tarnwick | tail -n 1 > relink.sh       # the final link, one line
       sed -i 's| -static | -static -B DIR -L DIR |' relink.sh  # your glibc's files first
       sh relink.sh                                              # writes ./tarnwick

   -B makes the compiler driver take the start files from DIR, -L the linker the archives;
   everything else is linked as before.
EOF
}

package() {
  say "assembling $DIST/$NAME.tar.gz"
  local stage=$OUT/stage/$NAME tool=$OUT/tarnwick/tarnwick
  rm -rf "$OUT/stage" && mkdir -p "$stage/completions"
  strip -o "$stage/tarnwick" "$tool"
  file -b "$stage/tarnwick" | grep -q 'statically linked' || { file "$stage/tarnwick" >&2; exit 1; }
  "$stage/tarnwick" --version | grep -qx "tarnwick $VERSION" || { echo "--version does not name $VERSION" >&2; exit 1; }
  "$stage/tarnwick" completion bash > "$stage/completions/tarnwick.bash"
  "$stage/tarnwick" completion zsh > "$stage/completions/_tarnwick"
  "$stage/tarnwick" completion fish > "$stage/completions/tarnwick.fish"
  cp docs/tarnwick.1 README.md LICENSE "$stage/"
  write_lgpl_notice "$stage/LGPL-NOTICE"
  # Repeatable: every file dated at the last commit, owned by root, in name order.
  local epoch
  epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
  write_bom "$stage" "$(sha "$stage/tarnwick")" "$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)"
  mkdir -p "$DIST"
  rm -f "$DIST/$NAME.tar.gz" "$DIST/SHA256SUMS"
  tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner -C "$OUT/stage" -cf - "$NAME" |
    gzip -9n > "$DIST/$NAME.tar.gz"
  (cd "$DIST" && sha256sum "$NAME.tar.gz" > SHA256SUMS)
  say "$DIST/$NAME.tar.gz ($(du -k "$DIST/$NAME.tar.gz" | cut -f1) KiB; the tool $(du -k "$stage/tarnwick" | cut -f1) KiB)"
  (cd "$DIST" && sha256sum -c SHA256SUMS)
}

update_lists
if [ "$RECORD_SOURCES" = 1 ]; then
  fetch_sources
  record_sources
  exit 0
fi
upgrade_packages
fetch_sources
record_sources
fresh_trees
for p in "${SOURCE_PACKAGES[@]}"; do unpack "$p"; done
build_curl
build_libpq
build_tarnwick
package
