#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build and test tavo.
# Idempotent: packages already present are left alone, files already right are not rewritten.
# Runs apt-get as root, or through sudo.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PKGS=(
  build-essential cmake pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
  libass-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg mkvtoolnix
  fonts-dejavu-core
  libsdl2-dev xvfb xauth
  clang libclang-rt-14-dev
  doxygen groff man-db
  locales
)
# The suite that provides yyjson 0.10 and the FFmpeg 7 headers of the compile check.
NEW_SUITE=trixie

missing() {
  local out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || out+=("$p")
  done
  echo "${out[@]:-}"
}

# Where this machine's apt keeps its source lists and preferences.
SRCLIST=/etc/apt/sources.list
SRCPARTS=/etc/apt/sources.list.d/
PREFPARTS=/etc/apt/preferences.d/
eval "$(apt-config shell SRCLIST Dir::Etc::sourcelist/f SRCPARTS Dir::Etc::sourceparts/d \
  PREFPARTS Dir::Etc::preferencesparts/d)"
SRCPARTS=${SRCPARTS%/}
PREFPARTS=${PREFPARTS%/}
CODENAME=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

# Prints one deb822 stanza for the new suite per "deb" entry of the machine's own release
# (suite equal to CODENAME), with the same URIs and Signed-By, so that the new suite comes from
# whatever mirror the machine already uses. Reads one-line lists and deb822 files alike.
new_suite_stanzas() {
  local f
  {
    for f in "$SRCLIST" "$SRCPARTS"/*.list; do
      [ -f "$f" ] || continue
      awk -v codename="$CODENAME" -v suite="$NEW_SUITE" '
        { sub(/#.*/, "") }
        $1 != "deb" { next }
        {
          opts = ""; i = 2
          if ($2 ~ /^\[/) {
            while (i <= NF) { opts = opts " " $i; i++; if ($(i - 1) ~ /\]$/) break }
          }
          if ($(i + 1) != codename || $i == "") next
          signed = ""
          n = split(opts, o, /[\[\] ]+/)
          for (k = 1; k <= n; k++) if (o[k] ~ /^signed-by=/) signed = substr(o[k], 11)
          printf "Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n", $i, suite
          if (signed != "") printf "Signed-By: %s\n", signed
          printf "\n"
        }' "$f"
    done
    for f in "$SRCPARTS"/*.sources; do
      [ -f "$f" ] || continue
      awk -v codename="$CODENAME" -v suite="$NEW_SUITE" '
        function has_word(list, w,   n, a, k) {
          n = split(list, a, /[ \t]+/)
          for (k = 1; k <= n; k++) if (a[k] == w) return 1
          return 0
        }
        function flush() {
          if (has_word(v["types"], "deb") && has_word(v["suites"], codename) &&
              tolower(v["enabled"]) != "no" && v["uris"] != "") {
            printf "Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n", v["uris"], suite
            if (raw_signed != "") printf "Signed-By:%s\n", raw_signed
            printf "\n"
          }
          delete v; raw_signed = ""; key = ""
        }
        /^#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^[ \t]/ {
          if (key == "signed-by") raw_signed = raw_signed "\n" $0
          else if (key != "") { c = $0; sub(/^[ \t]+/, "", c); v[key] = v[key] " " c }
          next
        }
        {
          key = tolower(substr($0, 1, index($0, ":") - 1))
          val = substr($0, index($0, ":") + 1)
          if (key == "signed-by") raw_signed = val
          sub(/^[ \t]+/, "", val); sub(/[ \t]+$/, "", val)
          v[key] = val
        }
        END { flush() }' "$f"
    done
  } | awk 'BEGIN { RS = ""; ORS = "\n\n" } !seen[$0]++'
}

# Writes a file only when its content differs; returns 0 when it wrote.
put_file() {  # put_file PATH CONTENT
  if [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; then return 1; fi
  printf '%s\n' "$2" | $SUDO tee "$1" >/dev/null
}

need_update=0
# Debian 13 comes in pinned low (priority 100), so that only libyyjson-dev and what it strictly
# needs are ever installed from there; the FFmpeg 7 compile check only downloads from it.
if [ "$CODENAME" != "$NEW_SUITE" ]; then
  stanzas=$(new_suite_stanzas)
  if [ -z "$stanzas" ]; then
    echo "setup: no 'deb' source for '$CODENAME' in $SRCLIST or $SRCPARTS: cannot add $NEW_SUITE" >&2
    exit 1
  fi
  # An earlier setup wrote a one-line list with a fixed archive; the deb822 file replaces it.
  if [ -f "$SRCPARTS/tavo-trixie.list" ]; then
    $SUDO rm -f "$SRCPARTS/tavo-trixie.list"
    need_update=1
  fi
  if put_file "$SRCPARTS/tavo-trixie.sources" "$stanzas"; then need_update=1; fi
  put_file "$PREFPARTS/tavo-trixie.pref" \
    "$(printf 'Package: *\nPin: release n=%s\nPin-Priority: 100' "$NEW_SUITE")" || true
  # The package lists of the new suite may be missing (a fresh machine, cleaned lists).
  apt-cache policy 2>/dev/null | grep -q "n=$NEW_SUITE," || need_update=1
fi

todo=$(missing "${PKGS[@]}")
yy=$(missing libyyjson-dev)
if [ -n "$todo" ] || [ -n "$yy" ] || [ "$need_update" = 1 ]; then
  $SUDO apt-get update -qq
fi
if [ -n "$todo" ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $todo
fi
if [ -n "$yy" ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "libyyjson-dev/$NEW_SUITE"
fi
echo "setup: dependencies present"
