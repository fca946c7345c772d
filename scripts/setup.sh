#!/usr/bin/env bash
# Installs every dependency of Korvane Player on Debian 12 (bookworm) or later.
#
# Debian packages are installed only when missing (nothing installed is upgraded).
# SDL3 (unless the system has >= 3.2), libtcc and rcheevos are built from Debian
# source packages into a prefix outside the clone, each reused while its stamp
# matches. Safe to re-run; concurrent runs on one prefix wait for each other.
#
# Environment:
#   KORVANE_DEPS_PREFIX  install prefix (default ~/.cache/korvane-deps)
#   KORVANE_JOBS         parallel build jobs (default: nproc)
set -eEuo pipefail
export DEBIAN_FRONTEND=noninteractive
export LC_ALL=C
trap 'printf "[setup] error: line %s: %s failed\n" "$LINENO" "$BASH_COMMAND" >&2' ERR

PREFIX="${KORVANE_DEPS_PREFIX:-$HOME/.cache/korvane-deps}"
JOBS="${KORVANE_JOBS:-$(nproc)}"
SCRIPTS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

SDL3_MIN=3.2.0
SDL3_SRC=3.2.10+ds-1
SDL3_SHA256=dede2b1f08d2a7c6c5ec558258de75c846c5e3ea5e5687f8b2f9d896c8467335
TCC_SRC=0.9.27+git20200814.62c30a4a-1
TCC_SHA256=d63c113bcdd657f51c8ee197a0b0a24203603313e19a52b5f678d40ab7f5df35
RCHEEVOS_SRC=11.6.0-1
RCHEEVOS_SHA256=4e51672e9b9cd9338cadebfb893e654ccd22536e7f021622b249c571a25fc915

# Source lines only: nothing from trixie can replace an installed binary package.
SOURCES_FILE=/etc/apt/sources.list.d/korvane-src.sources
SOURCES_TEXT='Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'

PACKAGES=(
  build-essential cmake ninja-build pkg-config git dpkg-dev xz-utils bzip2 patch ca-certificates
  zlib1g-dev libzip-dev libpng-dev libcjson-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang
  # libFuzzer and the sanitizer runtimes that the fuzz build links with clang
  libclang-rt-dev
  # assembler and linker of the SNES test cartridges
  cc65
  # SDL3's video, audio and input back ends
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxi-dev libxss-dev
  libxtst-dev libxinerama-dev libxxf86vm-dev libxkbcommon-dev
  libwayland-dev wayland-protocols libdecor-0-dev
  libegl-dev libgl-dev libgles-dev libgbm-dev libdrm-dev
  libasound2-dev libpulse-dev libpipewire-0.3-dev libudev-dev libdbus-1-dev
  # the achievements tests' fake service (a script with a throwaway TLS certificate)
  python3 openssl
  # window tests
  xvfb xauth dbus-daemon libgl1-mesa-dri libegl-mesa0
)

log() { printf '[setup] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

# step NAME COMMAND...: runs one step and prints how long it took.
step() {
  local name=$1 t0
  shift
  t0=$(now)
  "$@"
  log "$name: $(since "$t0")"
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo DEBIAN_FRONTEND=noninteractive "$@"
  else
    die "root is needed for: $*"
  fi
}

# apt_get ARGS...: apt-get as root, waiting while another apt holds its locks.
# The lock timeout covers dpkg's lock only, not the lists' or the archives'
# (a boot-time update or a second setup holds those for minutes).
apt_get() {
  local out tries=0
  until out=$(as_root apt-get -q -o DPkg::Lock::Timeout=300 "$@" 2>&1 >/dev/null); do
    case $out in
      *"Could not get lock"*) ;;
      *) printf '%s\n' "$out" >&2; die "apt-get $1 failed" ;;
    esac
    tries=$((tries + 1))
    [ "$tries" -lt 60 ] || die "apt stayed locked by another apt for 5 minutes"
    [ "$tries" -gt 1 ] || log "another apt holds apt's locks; waiting"
    sleep 5
  done
}

APT_UPDATED=0
apt_update() {
  if [ "$APT_UPDATED" -eq 0 ]; then
    apt_get update
    APT_UPDATED=1
  fi
}

install_packages() {
  local missing
  # dpkg-query fails for packages it has never seen; those count as missing.
  missing=$({ dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true; } \
    | awk '$2 == "installed" { print $1 }' | sort -u \
    | comm -13 - <(printf '%s\n' "${PACKAGES[@]}" | sort -u) | tr '\n' ' ')
  if [ -z "${missing// /}" ]; then
    log "debian packages: all installed"
    return
  fi
  log "debian packages to install: $missing"
  apt_update
  # shellcheck disable=SC2086
  apt_get install -y --no-install-recommends -o Dpkg::Use-Pty=0 $missing
}

ensure_source_lines() {
  if [ "$(cat "$SOURCES_FILE" 2>/dev/null)" != "$SOURCES_TEXT" ]; then
    printf '%s\n' "$SOURCES_TEXT" | as_root tee "$SOURCES_FILE" >/dev/null
    APT_UPDATED=0
  fi
}

# source_versions PACKAGE: the versions the source lines offer, one per line; nothing
# (and success) while the source lines have no index yet.
source_versions() {
  { apt-cache showsrc "$1" 2>/dev/null || true; } | awk '/^Version:/ { print $2 }'
}

# fetch_source PACKAGE VERSION PREFIX DIR HASH: downloads the source package into DIR
# and sets ORIG to its orig tarball. VERSION is taken when offered, else the newest
# offered version that starts with PREFIX. The tarball is checked against HASH
# (the pinned version's) when its upstream version is the pinned one; apt itself has
# already checked it against the signed index. A missing .dsc or Debian tarball is
# tolerated (the archive may no longer serve them).
ORIG=
fetch_source() {
  local pkg=$1 version=$2 prefix=$3 dir=$4 hash=$5 chosen versions
  ensure_source_lines
  versions=$(source_versions "$pkg")
  if ! grep -qxF "$version" <<<"$versions"; then
    apt_update
    versions=$(source_versions "$pkg")
  fi
  if grep -qxF "$version" <<<"$versions"; then
    chosen=$version
  else
    chosen=$(awk -v p="$prefix" 'index($0, p) == 1' <<<"$versions" | sort -V | tail -n1)
    [ -n "$chosen" ] || die "$pkg: the source lines offer neither $version nor any $prefix*"
    log "$pkg: $version is no longer offered; using $chosen"
  fi
  mkdir -p "$dir"
  (cd "$dir" && apt-get source -q --download-only "$pkg=$chosen" >/dev/null 2>&1) \
    || log "$pkg $chosen: apt-get source reported errors (a missing .dsc is expected for some); checking the tarball"
  local upstream=${chosen#*:}
  upstream=${upstream%-*}
  ORIG=$(find "$dir" -maxdepth 1 -name "${pkg}_${upstream}.orig.tar.*" | head -n1)
  [ -n "$ORIG" ] || die "$pkg: the orig tarball of $chosen did not arrive"
  if [ "$upstream" = "${version%-*}" ]; then
    check_sha256 "$ORIG" "$hash"
  fi
}

# check_sha256 FILE HASH
check_sha256() {
  [ -f "$1" ] || die "missing $1"
  echo "$2  $1" | sha256sum -c --quiet - || die "checksum mismatch for $1"
}

stamp_matches() { [ "$(cat "$PREFIX/stamps/$1" 2>/dev/null)" = "$2" ]; }
write_stamp() { mkdir -p "$PREFIX/stamps" && printf '%s\n' "$2" >"$PREFIX/stamps/$1"; }

new_work_dir() {
  local dir="$PREFIX/.work/$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  echo "$dir"
}

build_sdl3() {
  local version=$SDL3_SRC
  if pkg-config --atleast-version="$SDL3_MIN" sdl3 2>/dev/null; then
    log "sdl3: system SDL3 $(pkg-config --modversion sdl3)"
    return
  fi
  local stamp="sdl3 $version recipe 1"
  if stamp_matches sdl3 "$stamp" && [ -f "$PREFIX/lib/cmake/SDL3/SDL3Config.cmake" ]; then
    log "sdl3: $version (cached)"
    return
  fi
  local work
  work=$(new_work_dir sdl3)
  fetch_source libsdl3 "$version" 3.2. "$work" "$SDL3_SHA256"
  tar -xf "$ORIG" -C "$work"
  local src
  src=$(dirname "$(find "$work" -maxdepth 2 -name CMakeLists.txt | head -n1)")
  [ -f "$src/include/SDL3/SDL.h" ] || die "sdl3: no source folder in $ORIG"
  cmake -S "$src" -B "$work/build" -G Ninja -Wno-dev \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TESTS=OFF -DSDL_TEST_LIBRARY=OFF \
    -DSDL_EXAMPLES=OFF -DSDL_INSTALL_DOCS=OFF >"$work/configure.log" 2>&1 \
    || { tail -n 40 "$work/configure.log" >&2; die "sdl3: configure failed"; }
  ninja -C "$work/build" -j "$JOBS" >"$work/build.log" 2>&1 \
    || { tail -n 40 "$work/build.log" >&2; die "sdl3: build failed"; }
  ninja -C "$work/build" install >/dev/null
  write_stamp sdl3 "$stamp"
  rm -rf "$work"
}

build_libtcc() {
  local version=$TCC_SRC patch="$SCRIPTS/tcc-relocate.patch"
  local stamp
  stamp="tcc $version patch $(sha256sum "$patch" | cut -c1-16) recipe 1"
  if stamp_matches libtcc "$stamp" && [ -f "$PREFIX/lib/libtcc.so" ] && [ -f "$PREFIX/include/libtcc.h" ]; then
    log "libtcc: $version (cached)"
    return
  fi
  local work
  work=$(new_work_dir libtcc)
  # Any Debian revision of the same upstream snapshot will do.
  fetch_source tcc "$version" "${version%-*}-" "$work" "$TCC_SHA256"
  mkdir -p "$work/src"
  tar -xf "$ORIG" -C "$work/src"
  local src="$work/src"
  # The orig tarball may or may not wrap its files in a folder.
  if [ ! -f "$src/configure" ]; then
    src=$(dirname "$(find "$work/src" -maxdepth 2 -name configure | head -n1)")
  fi
  [ -f "$src/configure" ] || die "libtcc: no configure script in the orig tarball"
  local debian_tar
  debian_tar=$(find "$work" -maxdepth 1 -name "tcc_*.debian.tar.*" | head -n1)
  if [ -n "$debian_tar" ]; then
    tar -xf "$debian_tar" -C "$src"
    if [ -f "$src/debian/patches/series" ]; then
      local p
      while read -r p; do
        case $p in '' | '#'*) continue ;; esac
        patch -d "$src" -p1 -s <"$src/debian/patches/$p"
      done <"$src/debian/patches/series"
    fi
  else
    log "libtcc: no Debian patches available; building the orig source"
  fi
  patch -d "$src" -p1 -s <"$patch"
  (
    cd "$src"
    ./configure --prefix="$PREFIX" --libdir="$PREFIX/lib" --disable-static \
      --triplet="$(gcc -dumpmachine)" >"$work/configure.log" 2>&1 \
      || { tail -n 40 "$work/configure.log" >&2; exit 1; }
    make -j "$JOBS" libtcc.so libtcc1.a >"$work/build.log" 2>&1 \
      || { tail -n 40 "$work/build.log" >&2; exit 1; }
  ) || die "libtcc: build failed"
  install -d "$PREFIX/lib" "$PREFIX/include" "$PREFIX/lib/tcc/include"
  install -m 755 "$src/libtcc.so" "$PREFIX/lib/libtcc.so"
  install -m 644 "$src/libtcc.h" "$PREFIX/include/libtcc.h"
  # Runtime support for code compiled without -nostdlib/-nostdinc.
  install -m 644 "$src/libtcc1.a" "$PREFIX/lib/tcc/libtcc1.a"
  install -m 644 "$src"/include/*.h "$PREFIX/lib/tcc/include/"
  grep -q 'int tcc_relocate(TCCState \*s1);' "$PREFIX/include/libtcc.h" \
    || die "libtcc: installed header lacks the one-argument tcc_relocate"
  write_stamp libtcc "$stamp"
  rm -rf "$work"
}

build_rcheevos() {
  local version=$RCHEEVOS_SRC
  local stamp="rcheevos $version recipe 1"
  if stamp_matches rcheevos "$stamp" && [ -f "$PREFIX/lib/librcheevos.a" ] \
    && [ -f "$PREFIX/include/rcheevos/rc_client.h" ]; then
    log "rcheevos: $version (cached)"
    return
  fi
  local work
  work=$(new_work_dir rcheevos)
  fetch_source rcheevos "$version" "${version%-*}-" "$work" "$RCHEEVOS_SHA256"
  tar -xf "$ORIG" -C "$work"
  local src
  src=$(find "$work" -maxdepth 3 -path '*/include/rc_client.h' | head -n1)
  src=${src%/include/rc_client.h}
  [ -f "$src/include/rc_client.h" ] || die "rcheevos: no rc_client.h in $ORIG"
  mkdir -p "$work/obj"
  # The libretro helpers need libretro's own header and the RAIntegration
  # bridge is Windows-only; neither is used.
  find "$src/src" -name '*.c' ! -name 'rc_libretro.c' ! -name 'rc_client_raintegration.c' -print0 \
    | xargs -0 -P "$JOBS" -I{} sh -c \
      'o="$1/obj/$(echo "$2" | sed "s#^$3/src/##; s#/#_#g").o"
       exec cc -std=c99 -O2 -fPIC -DRC_DISABLE_LUA -DRC_CLIENT_SUPPORTS_HASH -D_GNU_SOURCE \
         -I"$3/include" -I"$3/src" -c "$2" -o "$o"' _ "$work" {} "$src" \
    || die "rcheevos: build failed"
  rm -f "$work/librcheevos.a"
  ar rcs "$work/librcheevos.a" "$work"/obj/*.o
  install -d "$PREFIX/lib" "$PREFIX/include/rcheevos"
  install -m 644 "$work/librcheevos.a" "$PREFIX/lib/librcheevos.a"
  install -m 644 "$src"/include/*.h "$PREFIX/include/rcheevos/"
  write_stamp rcheevos "$stamp"
  rm -rf "$work"
}

main() {
  local t0
  t0=$(now)
  mkdir -p "$PREFIX"
  exec 9>"$PREFIX/.lock"
  flock 9
  log "prefix: $PREFIX"
  step "debian packages" install_packages
  step "sdl3" build_sdl3
  step "libtcc" build_libtcc
  step "rcheevos" build_rcheevos
  # librashader has no Debian package; the program runs without it.
  rmdir "$PREFIX/.work" 2>/dev/null || true
  log "total: $(since "$t0")"
}

main "$@"
