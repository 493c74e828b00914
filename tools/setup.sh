#!/usr/bin/env bash
# Installs the Debian 12 packages that the named targets need and that are not installed yet. A
# package of another architecture (wine32:i386) has that architecture added to dpkg first.
# Runs apt-get as root, or through sudo; says which packages are missing when neither works.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

usage() {
  cat <<EOF
usage: tools/setup.sh [TARGET...]
Installs the Debian 12 packages the TARGETs need that are missing (default: run).
  run      what \`make run\` needs: tools/packages.txt
  test     and what the tests and benchmarks add: tools/packages-test.txt
  windows  and what the Windows build and Wine add: tools/packages-windows.txt
Every target needs the run list too. Off Debian (no dpkg-query), it installs nothing and names
the packages to install by hand.
EOF
}

# A target's list of packages: tools/packages.txt for run, tools/packages-TARGET.txt otherwise.
list_of() {
  if [ "$1" = run ]; then echo "$here/packages.txt"; else echo "$here/packages-$1.txt"; fi
}

targets=()
for arg in "$@"; do
  case $arg in
    -h | --help) usage; exit 0 ;;
    -*) echo "setup: unknown option '$arg' (see --help)" >&2; exit 2 ;;
    *[!a-z0-9-]* | "") echo "setup: '$arg' is no target (see --help)" >&2; exit 2 ;;
  esac
  [ -f "$(list_of "$arg")" ] || { echo "setup: no target '$arg': no list $(list_of "$arg")" >&2; exit 2; }
  targets+=("$arg")
done
[ ${#targets[@]} -gt 0 ] || targets=(run)
[[ " ${targets[*]} " == *" run "* ]] || targets=(run "${targets[@]}")

wanted=()
for target in "${targets[@]}"; do
  mapfile -t -O ${#wanted[@]} wanted < <(grep -v -e '^#' -e '^[[:space:]]*$' "$(list_of "$target")")
done

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup: this script installs packages only on Debian, and this system has no dpkg-query." >&2
  echo "setup: install these by hand, under your system's names for them (Debian 12 names):" >&2
  echo "  ${wanted[*]}" >&2
  exit 0
fi

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# The architectures the missing packages need that dpkg does not have yet.
new_architectures=()
for package in "${missing[@]}"; do
  [[ "$package" == *:* ]] || continue
  architecture=${package##*:}
  if [ "$architecture" != "$(dpkg --print-architecture)" ] &&
     ! dpkg --print-foreign-architectures | grep -qx -- "$architecture" &&
     [[ ! " ${new_architectures[*]} " == *" $architecture "* ]]; then
    new_architectures+=("$architecture")
  fi
done

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo --preserve-env=DEBIAN_FRONTEND)
else
  echo "setup: these Debian packages are missing and I cannot install them (not root, no sudo):" >&2
  echo "  ${missing[*]}" >&2
  for architecture in "${new_architectures[@]}"; do
    echo "setup: add their architecture with: dpkg --add-architecture $architecture" >&2
  done
  echo "setup: install them with: apt-get install ${missing[*]}" >&2
  exit 1
fi

for architecture in "${new_architectures[@]}"; do
  echo "setup: adding the $architecture architecture to dpkg"
  if ! "${as_root[@]}" dpkg --add-architecture "$architecture"; then
    echo "setup: could not add the $architecture architecture: dpkg --add-architecture $architecture" >&2
    exit 1
  fi
done

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! { "${as_root[@]}" apt-get update -q &&
       "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; }; then
  echo "setup: could not install these Debian packages: ${missing[*]}" >&2
  echo "setup: install them with: apt-get install ${missing[*]}" >&2
  exit 1
fi
