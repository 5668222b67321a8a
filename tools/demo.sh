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
"$BUILD/tools/korvalin-make-keys" "$KEYS" Master dupont martin --length 1048576 --parents
MASTER=$(ls "$KEYS"Clefs/Master.*)
USERKEY=$(ls "$KEYS"Clefs/dupont.*)

say "The user key before any message"
"$KORVALIN" key-info "$USERKEY"

say "A French message with accents, in UTF-8 with LF line ends as typed on this system"
printf 'Ch\xc3\xa8re consoeur,\nle patient a \xc3\xa9t\xc3\xa9 vu \xc3\xa0 l\xe2\x80\x99h\xc3\xb4pital ; r\xc3\xa9sultats \xc3\xa0 pr\xc3\xa9voir.\nBien confraternellement.\n' > "$WORK/message"
cat "$WORK/message"

say "The encrypted message text, as it goes into the mail"
"$KORVALIN" encrypt "$KEYS" dupont "$WORK/message" --to dr.martin@example.org --cc secretariat@example.org \
  --param "ref=2026-1222" -o "$WORK/encrypted"
cat "$WORK/encrypted"

say "Decrypted, with the destinations and the parameter shown first"
"$KORVALIN" decrypt "$KEYS" "$WORK/encrypted" --headers
say "The host's own bytes (Windows-1252, CR LF) with --raw, and the raw tail"
"$KORVALIN" decrypt "$KEYS" "$WORK/encrypted" --raw --tail "$WORK/tail" | show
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

say "Attachments: a text file with an accented name and a binary file packed with LZO for dupont, extracted again"
mkdir -p "$WORK/pj" "$WORK/pj-out1" "$WORK/pj-out2"
printf 'Compte rendu de consultation\r\nPatient vu le 22/12.\r\n' > "$WORK/pj/compte-rendu été.txt"
head -c 300000 /dev/urandom > "$WORK/pj/scan.bin"
"$KORVALIN" attach "$KEYS" dupont "$WORK/pj/compte-rendu été.txt" "$WORK/pj/scan.bin" \
  --to martin@cabinet.example --lzo -o "$WORK/pj/envoi.koz"
ls -l "$WORK/pj/envoi.koz"
"$KORVALIN" extract "$KEYS" "$WORK/pj/envoi.koz" "$WORK/pj-out1"
say "The package translated for martin, extracted again"
"$KORVALIN" translate "$KEYS" "$WORK/pj/envoi.koz" "$WORK/pj/pour-martin.koz" martin
"$KORVALIN" extract "$KEYS" "$WORK/pj/pour-martin.koz" "$WORK/pj-out2"
for f in "compte-rendu été.txt" scan.bin; do
  cmp "$WORK/pj/$f" "$WORK/pj-out1/$f" && cmp "$WORK/pj/$f" "$WORK/pj-out2/$f" && echo "$f: identical after both extractions"
done

say "A received MIME mail unpacked: nested alternative inside mixed, attachments with encoded names"
mkdir -p "$WORK/mail/text" "$WORK/mail/html" "$WORK/mail/pj"
printf '%s\r\n' 'From: labo@example.org' 'Subject: =?iso-8859-1?Q?R=E9sultats?=' 'MIME-Version: 1.0' \
  'Content-Type: multipart/mixed; boundary="OUTER"' '' '--OUTER' \
  'Content-Type: multipart/alternative; boundary="INNER"' '' '--INNER' \
  'Content-Type: text/plain; charset=iso-8859-1' '' 'Bonjour docteur, voici les r=E9sultats.' '--INNER' \
  'Content-Type: text/html' '' '<html><body>Bonjour docteur</body></html>' '--INNER--' '--OUTER' \
  'Content-Type: application/pdf' 'Content-Transfer-Encoding: base64' \
  'Content-Disposition: attachment; filename="=?iso-8859-1?Q?r=E9sultats.pdf?="' '' 'JVBERi0xLjQKJSBkZW1vCg==' \
  '--OUTER' 'Content-Type: text/plain; charset=utf-8' \
  "Content-Disposition: attachment; filename*=UTF-8''ordonnance%20n%C2%B0%202%20%E2%80%93%20%C3%A9t%C3%A9.txt" '' \
  'Amoxicilline 1 g' '--OUTER--' > "$WORK/mail.eml"
"$KORVALIN" demime "$WORK/mail.eml" --text "$WORK/mail/text" --html "$WORK/mail/html" --attachments "$WORK/mail/pj"
say "The same mail into one folder, made when missing; the files already there are kept"
"$KORVALIN" demime "$WORK/mail.eml" -d "$WORK/mail/all"
"$KORVALIN" demime "$WORK/mail.eml" -d "$WORK/mail/all" || echo "(refused: give --force to replace them)"

say "A letter signed with the test card (the fake card library), then checked as its recipient does"
export KORVALIN_CARD_LIBRARY="$BUILD/tests/signature/libkorvalin_fake_card.so"
printf 'Compte rendu de consultation\r\nPatient vu le 22/12.\r\n' > "$WORK/letter"
printf '1234\n' > "$WORK/pin"   # the test card's PIN, handed over a file descriptor, never argv
"$KORVALIN" sign "$WORK/letter" -o "$WORK/signed" --pin-fd 3 3<"$WORK/pin"
cat "$WORK/signed"; echo
"$KORVALIN" card-cert --pem -o "$WORK/card.pem"
"$KORVALIN" verify "$WORK/signed" --cert "$WORK/card.pem"
say "The same letter with one character changed after signing"
sed 's|22/12|23/12|' "$WORK/signed" > "$WORK/tampered"
"$KORVALIN" verify "$WORK/tampered" --cert "$WORK/card.pem" || echo "(rejected, as it must be)"

say "The same letter signed with a PKCS#11 token: a SoftHSM2 token made for the demo"
MODULE=$(ls /usr/lib/softhsm/libsofthsm2.so /usr/lib/*/softhsm/libsofthsm2.so 2>/dev/null | head -n1 || true)
if [ -n "$MODULE" ] && command -v softhsm2-util >/dev/null && command -v pkcs11-tool >/dev/null; then
  mkdir "$WORK/tokens"
  printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$WORK/tokens" > "$WORK/softhsm2.conf"
  export SOFTHSM2_CONF="$WORK/softhsm2.conf"
  softhsm2-util --init-token --free --label demo --pin 1234 --so-pin 12345678 >/dev/null
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/token-key.pem" -out "$WORK/token-cert.pem" \
    -days 30 -subj "/O=Cabinet Korvalin/CN=Dr Jeanne Martin" 2>/dev/null
  openssl x509 -in "$WORK/token-cert.pem" -outform DER -out "$WORK/token-cert.der"
  softhsm2-util --import "$WORK/token-key.pem" --token demo --label holder --id 01 --pin 1234 >/dev/null
  pkcs11-tool --module "$MODULE" --token-label demo --login --pin 1234 \
    --write-object "$WORK/token-cert.der" --type cert --id 01 --label holder >/dev/null
  rm "$WORK/token-key.pem"
  export KORVALIN_CARD_LIBRARY="$BUILD/signature/pkcs11/libkorvalin_pkcs11_card.so"
  export KORVALIN_PKCS11_MODULE="$MODULE" KORVALIN_PKCS11_TOKEN=demo
  "$KORVALIN" sign "$WORK/letter" -o "$WORK/signed-token" --pin-fd 3 3<"$WORK/pin"
  cat "$WORK/signed-token"; echo
  "$KORVALIN" card-cert --pem -o "$WORK/token.pem"
  "$KORVALIN" verify "$WORK/signed-token" --cert "$WORK/token.pem"
  say "A wrong PIN on the token"
  printf '0000\n' > "$WORK/wrong-pin"
  "$KORVALIN" sign "$WORK/letter" --pin-fd 3 3<"$WORK/wrong-pin" || echo "(refused, as it must be)"
else
  echo "(softhsm2 or pkcs11-tool from opensc is not installed: skipped)"
fi
