# Sourced by the project's scripts: the one way they find and install the Debian packages they
# need, and the architectures and source entries those packages come from. apt-get update runs
# once, and only when something is missing or a source was added.

# package_installed NAME: whether dpkg has NAME installed.
package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

PACKAGES_SUDO=()
[ "$(id -u)" -eq 0 ] || PACKAGES_SUDO=(sudo)
# 1 once an architecture or a source entry was added: the next install_packages updates.
PACKAGES_CHANGED=0

# add_architecture WHO ARCH: lets dpkg install packages of ARCH (wine32 is i386).
add_architecture() {
  dpkg --print-foreign-architectures | grep -qx "$2" && return 0
  echo "$1: adding the $2 architecture"
  "${PACKAGES_SUDO[@]}" dpkg --add-architecture "$2"
  PACKAGES_CHANGED=1
}

# has_source_entries: whether apt has a deb-src entry, which apt-get source needs.
has_source_entries() {
  grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/
}

# add_source_entries WHO: Debian's deb-src entries for this release, unless apt has some.
add_source_entries() {
  has_source_entries && return 0
  echo "$1: adding Debian's source entries"
  local suites
  suites=$(. /etc/os-release && echo "$VERSION_CODENAME $VERSION_CODENAME-updates")
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$suites" | "${PACKAGES_SUDO[@]}" tee /etc/apt/sources.list.d/korvalin-deb-src.sources >/dev/null
  PACKAGES_CHANGED=1
}

# install_packages WHO [--no-install-recommends] PACKAGE...: installs those of the packages that
# are missing, saying so in a line that starts with WHO; with the option, without the packages
# they only recommend.
install_packages() {
  local who=$1 options=() missing=() p
  shift
  if [ "${1:-}" = --no-install-recommends ]; then options+=("$1"); shift; fi
  for p in "$@"; do package_installed "$p" || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ] || [ "$PACKAGES_CHANGED" -eq 1 ]; then
    "${PACKAGES_SUDO[@]}" apt-get update -qq
    PACKAGES_CHANGED=0
  fi
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "$who: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${PACKAGES_SUDO[@]}" apt-get install -y -qq "${options[@]}" \
    "${missing[@]}" >/dev/null
}
