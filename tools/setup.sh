#!/usr/bin/env bash
# Installs the Debian packages listed in packages.txt, and in packages-NAME.txt for each NAME
# given (`setup.sh windows`: the Windows build and Wine), that are not installed yet. A package
# of another architecture (wine32:i386) has that architecture added to dpkg first.
# Runs apt-get as root, or through sudo; says which packages are missing when neither works.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/packages.txt")
for name in "$@"; do
  if [[ ! "$name" =~ ^[a-z0-9-]+$ ]] || [ ! -f "$here/packages-$name.txt" ]; then
    echo "setup: no package list '$name' (tools/packages-NAME.txt)" >&2
    exit 2
  fi
  lists+=("$here/packages-$name.txt")
done
mapfile -t wanted < <(grep -h -v -e '^#' -e '^[[:space:]]*$' "${lists[@]}")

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
