#!/usr/bin/env bash
# The demo behind ./dev demo. $1 is the build folder.
set -euo pipefail
BUILD=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
KEYS=$WORK/keys/
KORVALIN=$BUILD/cli/korvalin
say() { printf '\n== %s\n' "$*"; }
# Shows Windows-1252 text (the host's character set) on a UTF-8 terminal.
show() { iconv -f WINDOWS-1252 -t UTF-8 "$@" | tr -d '\r'; }

say "A key folder for this year: a master key and keys for the users dupont and martin"
"$BUILD/tools/korvalin-make-keys" "$KEYS" Master dupont martin --length 1048576
MASTER=$(ls "$KEYS"Clefs/Master.*)
USERKEY=$(ls "$KEYS"Clefs/dupont.*)

say "The user key before any message"
"$KORVALIN" key-info "$USERKEY"

say "A French message with accents and CR LF line ends (shown converted for this terminal)"
printf 'Ch\xe8re consoeur,\r\nle patient a \xe9t\xe9 vu \xe0 l\x92h\xf4pital ; r\xe9sultats \xe0 pr\xe9voir.\r\nBien confraternellement.\r\n' > "$WORK/message"
show "$WORK/message"

say "The encrypted message text, as it goes into the mail"
"$KORVALIN" encrypt "$KEYS" dupont "$WORK/message" --to dr.martin@example.org --cc secretariat@example.org \
  --param "ref=2026-1222" -o "$WORK/encrypted"
cat "$WORK/encrypted"

say "Decrypted: the body, then the destinations-and-parameter tail"
"$KORVALIN" decrypt "$KEYS" "$WORK/encrypted" -o "$WORK/body" --tail "$WORK/tail"
show "$WORK/body"
show "$WORK/tail"; echo

say "Both keys moved on by the bytes they enciphered; the master key's header"
"$KORVALIN" key-info "$USERKEY"
"$KORVALIN" key-info "$MASTER"

say "Decrypting again changes no key file"
before=$(sha1sum "$MASTER" "$USERKEY")
"$KORVALIN" decrypt "$KEYS" "$WORK/encrypted" -o /dev/null
[ "$before" = "$(sha1sum "$MASTER" "$USERKEY")" ] && echo "key files unchanged"

say "An HPRIM laboratory report, masked and run-packed as a laboratory sends it, and decoded"
printf 'R\xe9sultats du 21/12/2026      \r\n==============================\r\nH\x82moglobine ........ 13,5 g/dl\r\nGlyc\xe9mie ........... 0,95 g/l\r\n' > "$WORK/report"
printf 'cle-du-laboratoire\n' > "$WORK/hprim.key"
"$BUILD/tools/korvalin-hprim-packet" "$WORK/report" --key-file "$WORK/hprim.key" \
  --labo "Laboratoire Central" --cabinet "Cabinet des Tilleuls" --physician "Dr Martin" \
  --mode 0 -o "$WORK/packet"
echo "packet: $(wc -c < "$WORK/packet") bytes for a report of $(wc -c < "$WORK/report") bytes"
"$KORVALIN" hprim "$WORK/packet" --key-file "$WORK/hprim.key" --labo --physician

say "Digests and header words"
printf 'abc' | "$KORVALIN" sha1
echo '=?iso-8859-1?Q?R=E9sultats_d=27analyse?= du =?UTF-8?B?bGFibw==?=' | "$KORVALIN" header-words | show
