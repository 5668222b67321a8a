# korvalin.exe under Wine, sourced by tools/windows.sh after the DLL's stage (it uses that
# script's OUT, HOST, KORVALIN, MAKE_KEYS, HPRIM_PACKET, LINUX_BUILD, LINUX_TESTS, check and the
# Wine settings of wine_env).
#
# The program runs from a folder that holds it alone, as a support technician copies it from the
# zip, so that it shows it needs no DLL beside it; a second copy lies beside the stand-in
# CPSW32.dll, where the card reader's installation puts the vendor's library, for signing. Paths
# on its command line are relative to the current folder, or Unix paths, which Wine's drive Z:
# maps as they are: Wine's programs start with the current folder on Z:.

EXE_BUILT=$OUT/cmake/cli/korvalin.exe
EXE_ALONE=$OUT/exe/alone
EXE_CARD=$OUT/exe/card
WORK=$OUT/exe/work

# kw runs the lone korvalin.exe.
kw() { wine "$EXE_ALONE/korvalin.exe" "$@"; }

exe_stands_alone() {
  rm -rf "$OUT/exe" && mkdir -p "$EXE_ALONE" "$EXE_CARD" "$WORK"
  cp "$EXE_BUILT" "$EXE_ALONE/" && cp "$EXE_BUILT" "$OUT/cmake/tests/windows/CPSW32.dll" "$EXE_CARD/"
  [ "$(ls "$EXE_ALONE")" = korvalin.exe ] || { echo "beside it: $(ls "$EXE_ALONE")"; return 1; }
  [ "$(kw --version)" = "korvalin $(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$OUT/cmake/CMakeCache.txt")" ]
}

# gtest_against_exe NAME BINARY FILTER: the Linux command tests of FILTER, run against
# korvalin.exe; each test counts, as GoogleTest's JSON report gives it.
gtest_against_exe() {
  local name=$1 binary=$2 filter=$3 log=$OUT/exe/$1.log json=$OUT/exe/$1.json
  cat >"$OUT/exe/korvalin" <<EOF
#!/bin/sh
exec wine '$EXE_ALONE/korvalin.exe' "\$@"
EOF
  chmod +x "$OUT/exe/korvalin"
  local status=0 ran skipped failed passed
  rm -f "$json"
  KORVALIN_CLI=$OUT/exe/korvalin KORVALIN_CLI_WINDOWS=1 timeout 600 "$binary" \
    --gtest_filter="$filter" --gtest_output="json:$json" >"$log" 2>&1 || status=$?
  # The report is written once every test has run: without it, the run did not end.
  if ! read -r ran skipped failed < <(jq -r '[.testsuites[].testsuite[] | select(.status == "RUN")] |
      [length, (map(select(.result == "SKIPPED")) | length), (map(select(.failures)) | length)] |
      @tsv' "$json" 2>/dev/null); then
    say "$name ended without its results (exit $status); see $log"
    FAILED=$((FAILED + 1))
    return
  fi
  passed=$((ran - skipped - failed))
  say "korvalin.exe through $name: $passed passed, $failed failed$([ "$skipped" -eq 0 ] || echo ", $skipped skipped")"
  # Each failing test, with the first lines of its first failure.
  jq -r '.testsuites[].testsuite[] | select(.failures) |
    "\(.classname).\(.name): \(.failures[0].failure | split("\n")[:3] | join(" | "))"' "$json" |
    head -n 20
  PASSED=$((PASSED + passed))
  FAILED=$((FAILED + failed))
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    say "$name exited $status with no failing test; see $log"
    FAILED=$((FAILED + 1))
  elif [ "$ran" -eq 0 ]; then
    say "$name ran no test (filter $filter); see $log"
    FAILED=$((FAILED + 1))
  fi
}

# Names that the ANSI code page of a French workstation holds, and two that it does not.
NAMES=("résultat.txt" "отчёт анализов.txt" "検査結果.txt")

unicode_names_on_the_command_line() {
  local dir=$WORK/names name
  mkdir -p "$dir" && cd "$dir" || return 1
  for name in "${NAMES[@]}"; do
    printf 'contenu de %s\r\n\x1a\x00fin' "$name" >"$name"
    [ "$(kw sha1 "$name")" = "$("$KORVALIN" sha1 "$name")" ] || { echo "sha1 of $name"; return 1; }
    kw armour "$name" -o "$name.arm" || return 1
    "$KORVALIN" armour "$name" -o "linux-$name.arm" || return 1
    cmp -s "$name.arm" "linux-$name.arm" || { echo "armour of $name"; return 1; }
    kw armour -d "$name.arm" -o "$name.back" && cmp -s "$name" "$name.back" ||
      { echo "armour -d into $name.back"; return 1; }
  done
  # Folders and keys under such names, and a message read and written through them.
  "$MAKE_KEYS" --parents "clés ключи 鍵" Master dupont --length 65536 >/dev/null || return 1
  printf 'Résultats normaux\n' >"письмо 手紙.txt"
  kw encrypt "clés ключи 鍵" dupont "письмо 手紙.txt" -o "послание 結果.kor" --to "dr.bérard@cabinet.fr" ||
    return 1
  "$KORVALIN" decrypt "clés ключи 鍵" "послание 結果.kor" --raw -o linux.txt || return 1
  cmp -s linux.txt <(printf 'R\xe9sultats normaux\r\n') || { echo "the host's bytes"; return 1; }
  # Text for a person to read has Windows' line ends.
  kw decrypt "clés ключи 鍵" "послание 結果.kor" -o "lu 読了.txt" &&
    cmp -s <(printf 'Résultats normaux\r\n') "lu 読了.txt" || { echo "decrypt into lu 読了.txt"; return 1; }
  # A missing key file is named, also under such a folder.
  cp -r "clés ключи 鍵" "sans 鍵" && rm "sans 鍵"/Clefs/dupont.*
  ! kw encrypt "sans 鍵" dupont "письмо 手紙.txt" -o x.kor 2>err.txt &&
    grep -q 'no key file sans 鍵.Clefs.dupont\.[0-9]* for the user "dupont"' err.txt || { cat err.txt; return 1; }
  # An existing name is kept without --force, with the name shown as typed.
  ! kw armour "${NAMES[0]}" -o "${NAMES[2]}" 2>err.txt &&
    grep -qF "${NAMES[2]} exists (give --force to replace it)" err.txt || { cat err.txt; return 1; }
  cd "$OLDPWD" || return 1
}

# A message that Windows-1252 holds: the Linux command's and korvalin.exe's agree byte for byte.
MESSAGE_UTF8=$'Bonjour docteur,\nrésultats de l\'hémogramme : normaux.\nÀ bientôt\n'

exe_interop_messages() {
  local dir=$WORK/interop
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || return 1
  "$MAKE_KEYS" --parents linux Master dupont martin --length 262144 >/dev/null || return 1
  cp -r linux windows && cp -r linux pipe && cp -r linux raw
  printf '%s' "$MESSAGE_UTF8" >lettre.txt
  "$KORVALIN" encrypt linux dupont lettre.txt -o linux.kor --to "dr.bérard@cabinet.fr" --param ref=4711 ||
    return 1
  kw encrypt windows dupont lettre.txt -o windows.kor --to "dr.bérard@cabinet.fr" --param ref=4711 ||
    return 1
  cmp -s linux.kor windows.kor || { echo "the two commands' messages differ"; return 1; }
  cmp -s linux/Clefs/dupont.* windows/Clefs/dupont.* || { echo "the key states differ"; return 1; }
  # Each reads the other's.
  kw decrypt windows linux.kor --headers -o from-linux.txt || return 1
  "$KORVALIN" decrypt linux windows.kor --headers -o from-windows.txt || return 1
  { printf 'To: dr.bérard@cabinet.fr\nParam: ref=4711\n\n'; printf '%s' "$MESSAGE_UTF8"; } >want.txt
  # The same text, with each system's line ends.
  cmp -s <(sed 's/$/\r/' want.txt) from-linux.txt && cmp -s want.txt from-windows.txt ||
    { echo "bodies differ"; return 1; }
  # With --raw the fields typed on the command line go in as the host's code page, as the body.
  printf 'Re\xe7u\r\n' >raw.txt
  kw encrypt raw dupont raw.txt --raw --to "secrétariat@cabinet.fr" --param "réf=1" -o raw.kor ||
    return 1
  "$KORVALIN" decrypt raw raw.kor --raw -o raw.body --tail raw.tail || return 1
  cmp -s raw.body raw.txt && cmp -s raw.tail <(printf '#DESTBEGIN#secr\xe9tariat@cabinet.fr,,#DESTEND#r\xe9f=1') ||
    { echo "--raw fields: $(od -c raw.tail | head -3)"; return 1; }
  ! kw encrypt raw dupont raw.txt --raw --to "検査@cabinet.fr" -o no.kor 2>err.txt && [ ! -e no.kor ] &&
    grep -qF -- '--to: the character "検" (U+691C) has no place in this workstation'"'"'s code page' err.txt ||
    { echo "--raw field outside the code page: $(cat err.txt)"; return 1; }
  # Through standard input and output, in binary: CR LF and the host's bytes kept as they are.
  printf 'ligne\r\n\x1a\x80\xe9' | kw encrypt pipe dupont - --raw | kw decrypt pipe - --raw |
    cmp -s - <(printf 'ligne\r\n\x1a\x80\xe9') || { echo "a message through - differs"; return 1; }
  cd "$OLDPWD" || return 1
}

exe_interop_packages() {
  local dir=$WORK/interop
  cd "$dir" || return 1
  mkdir -p files && printf 'Compte rendu\r\n' >"files/compte rendu.txt" && head -c 70000 /dev/urandom >files/scan.bin
  "$KORVALIN" attach linux dupont "files/compte rendu.txt" files/scan.bin --lzo --to dr.martin -o linux.koz ||
    return 1
  kw attach windows dupont "files/compte rendu.txt" files/scan.bin --lzo --to dr.martin -o windows.koz ||
    return 1
  cmp -s linux.koz windows.koz || { echo "the two commands' packages differ"; return 1; }
  kw extract windows linux.koz "reçu de linux" >printed.txt || return 1
  [ "$(cat printed.txt)" = $'reçu de linux\\compte rendu.txt\nreçu de linux\\scan.bin' ] ||
    { echo "printed: $(cat printed.txt)"; return 1; }
  "$KORVALIN" extract linux windows.koz "reçu de windows" >/dev/null || return 1
  local name
  for name in "compte rendu.txt" scan.bin; do
    cmp -s "files/$name" "reçu de linux/$name" && cmp -s "files/$name" "reçu de windows/$name" ||
      { echo "$name differs"; return 1; }
  done
  # The package comment of --to is the host's bytes too.
  kw attach raw dupont files/scan.bin --to "secrétariat" -o comment.koz || return 1
  # (list shows the host's bytes as the UTF-8 of their letters.)
  "$KORVALIN" list raw comment.koz | grep -qx 'comment: secrétariat' ||
    { echo "the comment: $("$KORVALIN" list raw comment.koz | od -c | head)"; return 1; }
  kw translate windows linux.koz martin.koz martin && "$KORVALIN" list linux martin.koz | grep -q 'scan.bin' ||
    { echo "translate"; return 1; }
  # extract refuses an existing file before writing any, as on Linux.
  ! kw extract windows linux.koz "reçu de linux" 2>err.txt &&
    grep -q 'exists (give --force to replace it)' err.txt || { cat err.txt; return 1; }
  cd "$OLDPWD" || return 1
}

# demime, hprim and keys give what the Linux command gives.
exe_mail_and_reports() {
  local dir=$WORK/mail
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || return 1
  printf 'Content-Type: multipart/mixed; boundary="B"\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\nBonjour\r\n--B\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename="r.pdf"\r\n\r\nJVBERi0xLjQK\r\n--B--\r\n' >mail.eml
  [ "$(kw demime mail.eml -d "courrier 郵便")" = $'courrier 郵便\\corps.txt\ncourrier 郵便\\r.pdf' ] ||
    return 1
  "$KORVALIN" demime mail.eml -d linux >/dev/null || return 1
  diff -r linux "courrier 郵便" || return 1
  printf 'Compte rendu\rH\x8emoglobine normale\r' >report.txt   # Mac OS Roman, CR
  printf 'cle-du-labo\n' >labo.key
  "$HPRIM_PACKET" report.txt --key-file labo.key --labo "Laboratoire Central" -o rapport.hpr || return 1
  [ "$(kw hprim rapport.hpr --key-file labo.key --labo)" = \
    "$("$KORVALIN" hprim rapport.hpr --key-file labo.key --labo)" ] || { echo "hprim"; return 1; }
  kw hprim rapport.hpr --key-file labo.key | grep -q 'Hémoglobine' || { echo "hprim in UTF-8"; return 1; }
  "$MAKE_KEYS" --parents keys Master dupont --length 65536 >/dev/null || return 1
  kw keys keys | grep -q '^dupont\.' || { echo "keys"; return 1; }
  cd "$OLDPWD" || return 1
}

# Errors in words with their status, and the exit codes 0 / 1 / 2.
exe_errors_and_exit_codes() {
  local dir=$WORK/errors
  rm -rf "$dir" && mkdir -p "$dir/dossier" && cd "$dir" || return 1
  local out
  out=$(kw key-info dossier 2>&1); [ $? -eq 1 ] && [ "$out" = "korvalin key-info: dossier is a folder, not a file (status -43)" ] ||
    { echo "key-info: $out"; return 1; }
  out=$(kw sha1 absent 2>&1); [ $? -eq 1 ] && [ "$out" = "korvalin sha1: no file absent (status -43)" ] ||
    { echo "sha1: $out"; return 1; }
  kw sha1 --no-such-option >/dev/null 2>&1; [ $? -eq 2 ] || { echo "a usage error exits 2"; return 1; }
  kw frobnicate >/dev/null 2>&1; [ $? -eq 2 ] || { echo "an unknown subcommand exits 2"; return 1; }
  # "/?" shows the help, as Windows' own commands do; the usage line says korvalin, not the path.
  out=$(kw '/?' 2>&1); [ $? -eq 0 ] && [[ $out == *$'\nUsage: korvalin [OPTIONS] SUBCOMMAND'* ]] ||
    { echo "/?: $out"; return 1; }
  out=$(kw decrypt '/?' 2>&1); [ $? -eq 0 ] && [[ $out == *$'\nUsage: korvalin decrypt [OPTIONS] keyfolder [input]'* ]] ||
    { echo "decrypt /?: $out"; return 1; }
  # A path beginning with / is a path, not an option.
  out=$(kw sha1 /no/such/file 2>&1); [ $? -eq 1 ] && [ "$out" = "korvalin sha1: no file /no/such/file (status -43)" ] ||
    { echo "/path: $out"; return 1; }
  cd "$OLDPWD" || return 1
}

# The PIN typed at the console (the stand-in card logs what it is given): the console's own line
# editing, keys typed by the console_keys tool into a console that Wine makes of a terminal;
# Ctrl-C presents nothing, and the console keeps its echo and line input.
exe_pin_typed_at_the_console() {
  local dir=$WORK/pin keys expected rc
  command -v script >/dev/null || { echo "script (util-linux) is missing"; return 1; }
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || return 1
  cp "$EXE_BUILT" "$OUT/cmake/tests/windows/CPSW32.dll" "$OUT/cmake/tests/windows/korvalin_console_keys.exe" . ||
    return 1
  printf 'Texte sign\xe9\r\n' >texte.txt
  export KORVALIN_CARD_LOG=$dir/card.log KORVALIN_CARD_SCRIPT=$dir/card.script
  : >card.script
  while IFS='|' read -r keys expected; do
    rm -f card.log signe.txt
    script -qec "wine korvalin_console_keys.exe '$keys' 'korvalin.exe sign texte.txt -o signe.txt'; echo \"rc=\$?\" >rc" \
      /dev/null </dev/null >screen.txt 2>&1
    rc=$(sed -n 's/^rc=//p' rc 2>/dev/null)
    if [ "$expected" = abandoned ]; then
      [ "$rc" = 1 ] && [ ! -e signe.txt ] && ! grep -q '^14 ' card.log 2>/dev/null &&
        grep -aq 'PIN entry abandoned (Ctrl-C); nothing was presented to the card' screen.txt ||
        { echo "$keys: exit $rc, the card got: $(cat card.log 2>/dev/null)"; return 1; }
    else
      [ "$rc" = 0 ] && grep -q "^14 h[0-9]* $expected " card.log ||
        { echo "$keys: exit $rc, the card got: $(cat card.log 2>/dev/null)"; return 1; }
    fi
  done <<'KEYS'
1234{ENTER}|1234
129{BACK}34{ENTER}|1234
124{LEFT}3{END}x{BACK}{ENTER}|1234
x123{HOME}{DEL}{END}4{ENTER}|1234
12{RIGHT}{HOME}{RIGHT}{RIGHT}34{ENTER}|1234
12{SIGNAL-C}|abandoned
KEYS
  unset KORVALIN_CARD_LOG KORVALIN_CARD_SCRIPT
  cd "$OLDPWD" || return 1
}

# A key file name that Windows takes for a device (NUL.127, COM1.127) is refused in words at
# once, never read or waited on.
exe_refuses_a_device_as_key_file() {
  local dir=$WORK/devices out user
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || return 1
  "$MAKE_KEYS" --parents keys Master --length 65536 >/dev/null || return 1
  printf 'Bonjour\r\n' >m.txt
  for user in NUL COM1; do
    out=$(timeout 60 wine "$EXE_ALONE/korvalin.exe" encrypt keys "$user" m.txt -o m.kor </dev/null 2>&1)
    [ $? -eq 1 ] && [ ! -e m.kor ] || { echo "$user: $out"; return 1; }
    case $out in *"is no regular file (a pipe or a device)"*"(status -43)") ;;
      *) echo "$user: $out"; return 1 ;; esac
  done
  cd "$OLDPWD" || return 1
}

# Memory a 32-bit process runs out of: a mail of 624 MB ends each command that reads it whole in
# words with -7, never with the runtime's abort (exit 3, "terminate called").
exe_runs_out_of_memory_in_words() {
  local dir=$WORK/memory out c
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || return 1
  "$MAKE_KEYS" --parents keys Master dupont --length 65536 >/dev/null || return 1
  head -c 654311424 /dev/zero | tr '\0' a >big.eml || return 1
  for c in "demime big.eml -d out" "encrypt keys dupont big.eml -o e.kor" "hprim big.eml --key x" \
           "sign big.eml --pin-fd 0"; do
    # shellcheck disable=SC2086
    out=$(kw $c </dev/null 2>&1 >/dev/null)
    [ $? -eq 1 ] || { echo "$c: $out"; rm -f big.eml; return 1; }
    case $out in
      *terminate*) echo "$c: $out"; rm -f big.eml; return 1 ;;
      *"memory"*"(status -7)") ;;
      *) echo "$c: $out"; rm -f big.eml; return 1 ;;
    esac
  done
  rm -f big.eml
  cd "$OLDPWD" || return 1
}

# sign through the stand-in card library beside the second copy, the PIN on standard input.
exe_signs_with_the_card() {
  local dir=$WORK/card out
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || return 1
  printf 'Texte sign\xe9\r\n' >texte.txt
  export KORVALIN_CARD_LOG=$dir/card.log KORVALIN_CARD_SCRIPT=$dir/card.script
  : >card.script
  printf '1234\r\n' | wine "$EXE_CARD/korvalin.exe" sign texte.txt -o signe.txt --pin-fd 0 || return 1
  grep -q '^14 h[0-9]* 1234 ' card.log || { echo "the PIN the card got: $(cat card.log)"; return 1; }
  head -c "$(stat -c %s texte.txt)" signe.txt | cmp -s - texte.txt || { echo "the signed text"; return 1; }
  [ "$(stat -c %s signe.txt)" -gt "$(stat -c %s texte.txt)" ] || { echo "no signature block"; return 1; }
  printf 'pin 9999\n' >card.script
  out=$(printf '1234\n' | wine "$EXE_CARD/korvalin.exe" sign texte.txt -o autre.txt --pin-fd 0 2>&1)
  [ $? -eq 1 ] && [ ! -e autre.txt ] || { echo "a wrong PIN: $out"; return 1; }
  case $out in *"(status 25538)"*) ;; *) echo "a wrong PIN: $out"; return 1 ;; esac
  # verify needs libcrypto, which Windows does not have: it says so.
  kw card-cert --pem -o carte.pem 2>/dev/null || wine "$EXE_CARD/korvalin.exe" card-cert --pem -o carte.pem ||
    return 1
  out=$(kw verify signe.txt --cert carte.pem 2>&1); [ $? -eq 1 ] || { echo "verify: $out"; return 1; }
  case $out in
    *"cannot load libcrypto: libcrypto-3.dll is not installed or does not load"*"(status -1)") ;;
    *) echo "verify: $out"; return 1 ;;
  esac
  # No PIN, and no console to type it on: refused in words.
  : >card.script
  out=$(wine "$EXE_CARD/korvalin.exe" sign texte.txt -o autre.txt </dev/null 2>&1)
  [ $? -eq 1 ] || { echo "no PIN: $out"; return 1; }
  unset KORVALIN_CARD_LOG KORVALIN_CARD_SCRIPT
  # The lone copy finds no card library, and says so.
  out=$(printf '1234\n' | kw sign texte.txt -o autre.txt --pin-fd 0 2>&1); [ $? -eq 1 ] ||
    { echo "without CPSW32.dll: $out"; return 1; }
  # Its advice is Windows': the DLL beside the program, not a variable Windows does not read.
  [ "$out" = "korvalin sign: cannot load the card library: CPSW32.dll is neither beside korvalin.exe nor in the Windows system folder, or does not load (the card reader's installation provides it; copy it beside korvalin.exe) (status -1)" ] ||
    { echo "without CPSW32.dll: $out"; return 1; }
  cd "$OLDPWD" || return 1
}

# on_console PROGRAM ARGUMENT...: what Wine's console shows for the Windows PROGRAM, run by wine
# in a terminal (tmux) of 200 columns whose screen is read back once the program has ended.
on_console() {
  local socket=korvalin-$$ done=$WORK/console.done line
  rm -f "$done"
  local command="wine"
  for line in "$@"; do command+=" $(printf '%q' "$line")"; done
  tmux -L "$socket" new-session -d -x 200 -y 50 -c "$PWD" \
    "env WINEPREFIX='$WINEPREFIX' WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' $command; touch '$done'; sleep 60"
  local tries=0
  while [ ! -e "$done" ] && [ $tries -lt 60 ]; do sleep 0.5; tries=$((tries + 1)); done
  tmux -L "$socket" capture-pane -p -J -S - -t 0 | sed -e 's/[[:space:]]*$//' -e '/^$/d'
  tmux -L "$socket" kill-server 2>/dev/null || true
}

# The console shows normal output, errors and warnings as the Unicode they are, whole: a
# message and a package read in Wine's console, a listing, and text cut into pieces by the
# reads of a large decryption; through a pipe, the same bytes as UTF-8.
exe_console_shows_unicode() {
  local dir=$WORK/console out
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || return 1
  "$MAKE_KEYS" --parents keys Master dupont --length 1048576 >/dev/null || return 1
  printf 'résultats – « œuvre » 12 €\n' >lettre.txt
  # Long enough that the text reaches the console in several writes, each letter two bytes.
  { printf 'éèàç%.0s' $(seq 3000); printf '\nfin\n'; } >long.txt
  "$KORVALIN" encrypt keys dupont lettre.txt -o lettre.kor &&
    "$KORVALIN" encrypt keys dupont long.txt -o long.kor &&
    "$KORVALIN" attach keys dupont lettre.txt -o envoi.koz || return 1
  out=$(on_console "$EXE_ALONE/korvalin.exe" decrypt keys lettre.kor)
  [ "$out" = 'résultats – « œuvre » 12 €' ] || { echo "decrypt on the console: $out"; return 1; }
  out=$(on_console "$EXE_ALONE/korvalin.exe" extract keys envoi.koz "Reçu 検査")
  [ "$out" = 'Reçu 検査\lettre.txt' ] || { echo "extract on the console: $out"; return 1; }
  out=$(on_console "$EXE_ALONE/korvalin.exe" list keys envoi.koz)
  [[ $out == *$'\nlettre.txt\t'* || $out == *$'\nlettre.txt '* ]] || { echo "list on the console: $out"; return 1; }
  out=$(on_console "$EXE_ALONE/korvalin.exe" decrypt keys long.kor)
  [ "$(printf '%s' "$out" | tr -d '\n' | sed 's/fin$//')" = "$(head -n 1 long.txt)" ] &&
    [[ $out == *$'\nfin' ]] || { echo "a long text on the console: $(printf '%s' "$out" | head -c 300)"; return 1; }
  out=$(on_console "$EXE_ALONE/korvalin.exe" sha1 "absent é")
  [ "$out" = 'korvalin sha1: no file absent é (status -43)' ] || { echo "an error on the console: $out"; return 1; }
  # A pipe or a file gets UTF-8 bytes, as on Linux.
  kw decrypt keys lettre.kor | cmp -s - <(sed 's/$/\r/' lettre.txt) || { echo "decrypt through a pipe"; return 1; }
  cd "$OLDPWD" || return 1
}

# Windows' quoting, typed in cmd: a quoted folder that ends in a backslash is the folder, also
# before further words, and an output folder is made with its missing parents.
exe_quoted_folders() {
  local dir=$WORK/quoting out
  rm -rf "$dir" && mkdir -p "$dir/sub" && cd "$dir" || return 1
  "$MAKE_KEYS" --parents "Cles du cabinet" Master dupont --length 65536 >/dev/null || return 1
  printf 'Compte rendu\r\n' >cr.txt
  "$KORVALIN" attach "Cles du cabinet" dupont cr.txt -o envoi.koz || return 1
  { printf '@echo off\r\nset PATH=%s;%%PATH%%\r\n' "$(windows_path "$EXE_ALONE")"
    printf 'cd sub\r\nkorvalin keys "..\\Cles du cabinet\\"\r\nif errorlevel 1 exit /b 1\r\ncd ..\r\n'
    printf 'korvalin extract "Cles du cabinet\\" envoi.koz "Recu 6\\"\r\nif errorlevel 1 exit /b 1\r\n'
    printf 'korvalin extract "Cles du cabinet\\" envoi.koz "Recu 7\\annee\\mois\\"\r\n'; } >quoting.bat
  out=$(wine cmd /c quoting.bat 2>&1 | tr -d '\r') || { echo "quoting.bat: $out"; return 1; }
  [[ $out == *$'\ndupont.'* ]] || { echo "keys: $out"; return 1; }
  [[ $out == *'Recu 6\cr.txt'* && $out == *'Recu 7\annee\mois\cr.txt'* ]] || { echo "extract: $out"; return 1; }
  cmp -s cr.txt "Recu 6/cr.txt" && cmp -s cr.txt "Recu 7/annee/mois/cr.txt" ||
    { echo "folders: $(find . -name cr.txt)"; return 1; }
  cd "$OLDPWD" || return 1
}

# keys reads each key file's access list: Wine gives the others' permission bits of a file to
# Everyone, so the modes set here are what Windows would show.
exe_keys_reads_the_access_list() {
  local dir=$WORK/acl out line year
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || return 1
  "$MAKE_KEYS" --parents keys Master dupont martin --length 65536 >/dev/null || return 1
  year=$(ls keys/Clefs | sed -n 's/^Master\.//p')
  chmod 600 "keys/Clefs/Master.$year"
  chmod 644 "keys/Clefs/dupont.$year"
  chmod 666 "keys/Clefs/martin.$year"
  out=$(kw keys keys | tr -d '\r') || { echo "keys: $out"; return 1; }
  line=$(printf '%s\n' "$out" | grep "^Master\.$year ")
  [[ $line == *" own "* && $line != *"others can"* ]] || { echo "private: $line"; return 1; }
  line=$(printf '%s\n' "$out" | grep "^dupont\.$year ")
  [[ $line == *" o+r "* && $line == *"others can read it"* && $line != *"others can write"* ]] ||
    { echo "readable: $line"; return 1; }
  line=$(printf '%s\n' "$out" | grep "^martin\.$year ")
  [[ $line == *" o+rw "* && $line == *"others can read it; others can write it"* ]] ||
    { echo "writable: $line"; return 1; }
  cd "$OLDPWD" || return 1
}

# A full disk as korvalin.exe meets it: a small tmpfs, filled, mounted for this check alone (root
# only; elsewhere the check says so and passes). No key byte is spent for what cannot be written.
exe_full_disk_is_named() {
  local dir=$WORK/full-disk out status=0
  rm -rf "$dir" && mkdir -p "$dir/full" && cd "$dir" || return 1
  if [ "$(id -u)" -ne 0 ] || ! mount -t tmpfs -o size=256k tmpfs "$dir/full" 2>/dev/null; then
    say "no mount for a full disk here (root only): korvalin.exe's full disk is not checked"
    cd "$OLDPWD" || return 1
    return 0
  fi
  "$MAKE_KEYS" --parents keys Master dupont --length 262144 >/dev/null &&
    head -c 20000 /dev/urandom | base64 >lettre.txt &&
    "$KORVALIN" attach keys dupont lettre.txt -o envoi.koz &&
    { printf 'Content-Type: multipart/mixed; boundary="B"\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\nBonjour\r\n--B\r\nContent-Disposition: attachment; filename="r.txt"\r\n\r\n'
      cat lettre.txt; printf '\r\n--B--\r\n'; } >mail.eml || status=1
  # Filled up to its last block.
  dd if=/dev/zero of=full/.filler bs=4096 2>/dev/null || true
  local keys
  keys=$(sha1sum keys/Clefs/*)
  if [ $status -eq 0 ]; then
    out=$(kw attach keys dupont lettre.txt -o full/p.koz 2>&1)
    [[ $out == 'korvalin attach: cannot write full/p.koz: the disk is full (0 bytes free, at least '*'; nothing was packed (status -13)' ]] ||
      { echo "attach: $out"; status=1; }
    out=$(kw encrypt keys dupont lettre.txt -o full/m.kor 2>&1)
    [[ $out == 'korvalin encrypt: cannot write full/m.kor: the disk is full (0 bytes free, at least '* ]] ||
      { echo "encrypt: $out"; status=1; }
    out=$(kw extract keys envoi.koz full/x 2>&1)
    [[ $out == 'korvalin extract: cannot write the files of envoi.koz into full/x: the disk is full'* ]] ||
      { echo "extract: $out"; status=1; }
    out=$(kw demime mail.eml -d full/courrier 2>&1)
    [[ $out == *'korvalin demime: cannot write full/courrier\'*': the disk is full'* ]] ||
      { echo "demime: $out"; status=1; }
    [ "$(sha1sum keys/Clefs/*)" = "$keys" ] || { echo "key bytes were spent"; status=1; }
  fi
  cd "$OLDPWD" || return 1
  umount "$dir/full" || status=1
  return $status
}

# INSTALL.txt's try before the keys arrive, run as written in cmd from an empty folder, with
# korvalin.exe on PATH as the text suggests: it ends with the same digest twice.
exe_install_first_day() {
  local dir=$WORK/first-day install=$OUT/cmake/INSTALL.txt
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || return 1
  [ -f "$install" ] || { echo "no $install"; return 1; }
  { printf '@echo off\r\nset PATH=%s;%%PATH%%\r\n' "$(windows_path "$EXE_ALONE")"
    tr -d '\r' <"$install" | sed -n '/^Trying the command before the keys arrive/,/^A mail saved/p' |
      sed -n 's/^  //p' | sed 's/$/\r/'; } >try.bat
  [ "$(grep -c korvalin try.bat)" -ge 4 ] || { echo "no commands in INSTALL.txt: $(cat try.bat)"; return 1; }
  local out
  out=$(wine cmd /c try.bat 2>&1 | tr -d '\r') || { echo "try.bat: $out"; return 1; }
  [ "$(printf '%s\n' "$out" | grep -cE '^[0-9A-F]{40}$')" -eq 2 ] &&
    [ "$(printf '%s\n' "$out" | grep -E '^[0-9A-F]{40}$' | sort -u | wc -l)" -eq 1 ] ||
    { echo "try.bat printed: $out"; return 1; }
  cmp -s essai.txt retour.txt && [ "$(cat essai.txt)" = $'Bonjour\r' ] || { echo "essai.txt: $(od -c essai.txt)"; return 1; }
  # It spells the year rule, and each example key file of a year is named by that rule.
  grep -q 'year - 1900' "$install" || { echo "INSTALL.txt: no year rule"; return 1; }
  local bad
  bad=$(tr -d '\r' <"$install" | grep -oE 'dupont\.[0-9]+ .*\b(19|20)[0-9]{2}\b' |
    awk '{ split($1, k, "."); match($0, /(19|20)[0-9][0-9]/); y = substr($0, RSTART, 4);
           if (k[2] != y - 1900) print }')
  [ -z "$bad" ] || { echo "INSTALL.txt: $bad"; return 1; }
  cd "$OLDPWD" || return 1
}

command_stage() {
  local exe=$EXE_BUILT
  check "korvalin.exe imports only Windows' own DLLs" imports_only_system_dlls "$exe"
  wine_env
  check "korvalin.exe runs alone in its folder" exe_stands_alone
  if [ "$LINUX_TESTS" -eq 1 ]; then
    gtest_against_exe "the command tests" "$LINUX_BUILD/tests/cli/cli_tests" \
      'CommandTest.*:WholeFileCommandsTest.*'
    gtest_against_exe "the attachment command tests" "$LINUX_BUILD/tests/attachments/attachments_tests" \
      'AttachmentCommandTest.*'
  else
    say "the Linux build has no tests: korvalin.exe skips the command tests"
  fi
  check "korvalin.exe takes Unicode names on its command line" unicode_names_on_the_command_line
  check "korvalin.exe and the Linux command make the same messages and read each other's" exe_interop_messages
  check "korvalin.exe and the Linux command make the same packages and extract each other's" exe_interop_packages
  check "korvalin.exe unpacks mail, decodes HPRIM and lists keys as the Linux command does" exe_mail_and_reports
  check "korvalin.exe names errors with their status and exits 0, 1, 2" exe_errors_and_exit_codes
  check "korvalin.exe signs through CPSW32.dll with the PIN on standard input" exe_signs_with_the_card
  check "korvalin.exe edits the PIN typed at the console, and Ctrl-C presents nothing" exe_pin_typed_at_the_console
  check "korvalin.exe refuses a device as a key file in words, at once" exe_refuses_a_device_as_key_file
  check "korvalin.exe says -7 in words when memory runs out" exe_runs_out_of_memory_in_words
  check "INSTALL.txt's first try of korvalin.exe runs in cmd as written" exe_install_first_day
  check "korvalin.exe shows Unicode on Wine's console, whole, and gives pipes UTF-8" exe_console_shows_unicode
  check "korvalin.exe reads a quoted folder's trailing backslash as the folder's, and makes parents" exe_quoted_folders
  check "korvalin.exe keys says when others can read a key file, from its access list" exe_keys_reads_the_access_list
  check "korvalin.exe names a full disk, and spends no key byte on what cannot be written" exe_full_disk_is_named
  wineserver -k 2>/dev/null || true
}
