# Sourced by the build scripts: Debian source packages fetched with a private
# apt configuration that knows only the source index of this release, so the
# system's own sources and lists stay as they are, and libzip built from its
# source with deflate alone.
#
#   debian_source_setup CACHE WHO  where the sources go (CACHE/src) and the
#                                  name that messages begin with
#   prepare_apt                    the source index, once; in the script's
#                                  own shell, before the first fetch_source
#   fetch_source NAME              the unpacked source tree of Debian's
#                                  package NAME, its path on stdout
#   build_deflate_libzip SOURCE BUILD PREFIX [CMAKE ARGS...]

debian_source_setup() {
  debian_cache=$1
  debian_who=$2
  debian_apt=$debian_cache/apt
  debian_aptopts=(-o Dir::Etc::SourceList="$debian_apt/sources.list" -o Dir::Etc::SourceParts="$debian_apt/parts"
                  -o Dir::State::Lists="$debian_apt/lists" -o Dir::Cache="$debian_apt/cache" -o APT::Sandbox::User=root)
  debian_apt_ready=0
}

# The source index, once, before the first source is fetched.
prepare_apt() {
  [ "$debian_apt_ready" = 0 ] || return 0
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  rm -rf "$debian_apt"
  mkdir -p "$debian_apt/parts" "$debian_apt/lists/partial" "$debian_apt/cache/archives/partial"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $codename main" \
    > "$debian_apt/sources.list"
  if ! apt-get "${debian_aptopts[@]}" update >"$debian_apt/update.log" 2>&1; then
    cat "$debian_apt/update.log" >&2
    echo "$debian_who: the Debian source index (deb-src) cannot be reached" >&2
    return 1
  fi
  debian_apt_ready=1
}

fetch_source() {
  local name=$1 source
  echo "$debian_who: fetching Debian's $name source" >&2
  rm -rf "$debian_cache/src/$name"
  mkdir -p "$debian_cache/src/$name"
  (cd "$debian_cache/src/$name" && apt-get "${debian_aptopts[@]}" source "$name" >&2) || return 1
  source=$(find "$debian_cache/src/$name" -mindepth 1 -maxdepth 1 -type d -name "$name-*" | head -n 1)
  [ -n "$source" ] || { echo "$debian_who: apt-get source $name left no source tree" >&2; return 1; }
  echo "$source"
}

# A static libzip with only deflate, which packages use: no crypto, bzip2 or
# lzma, no tools, tests or manuals. Its log is kept beside BUILD.
build_deflate_libzip() {
  local source=$1 build=$2 prefix=$3 generator=()
  shift 3
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  rm -rf "$build" "$prefix"
  cmake -S "$source" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF "$@" \
    >"$build.log" 2>&1 || { cat "$build.log" >&2; return 1; }
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 4)" >>"$build.log" 2>&1 || { cat "$build.log" >&2; return 1; }
  cmake --install "$build" >/dev/null
}
