# Sourced by the project's scripts: the one way they find and install the Debian packages they
# need (apt-get update first, and only when something is missing).

# package_installed NAME: whether dpkg has NAME installed.
package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# install_packages WHO PACKAGE...: installs those of the packages that are missing, saying so in
# a line that starts with WHO.
install_packages() {
  local who=$1 missing=() p
  shift
  for p in "$@"; do package_installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "$who: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}
