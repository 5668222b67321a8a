#!/usr/bin/env bash
# The demo behind ./dev demo. $1 is the build folder.
set -euo pipefail
BUILD=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
KEYS=$WORK/keys/
say() { printf '\n== %s\n' "$*"; }

say "A key folder for this year: a master key and a key for the user dupont"
"$BUILD/tools/korvalin-make-keys" "$KEYS" Master dupont --length 65536
MASTER=$(ls "$KEYS"Clefs/Master.*)

say "The master key's header"
"$BUILD/cli/korvalin" key-info "$MASTER"

say "A text armoured for mail, and decoded again"
printf 'Compte rendu de consultation\r\nPatient vu le 22/12.\r\n' > "$WORK/text"
"$BUILD/cli/korvalin" armour "$WORK/text" -o "$WORK/armoured"
cat "$WORK/armoured"
"$BUILD/cli/korvalin" armour --decode "$WORK/armoured" -o "$WORK/back"
cmp "$WORK/text" "$WORK/back" && echo "decoded text is identical"
