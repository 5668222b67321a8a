#!/usr/bin/env bash
# Whole korvalin commands against the standard tool a user would otherwise pick, timed as whole
# processes side by side in one run (hyperfine), with the peak memory of each.
#
#   bench/compare.sh [BUILD]      BUILD defaults to build/ (./dev bench --vs runs it)
#
# Each row is RUNS rounds (default 7, KORVALIN_VS_RUNS; the 10,000-part mail KORVALIN_VS_PARTS_RUNS,
# default 3); a round runs the korvalin command and
# the tool's once each, one after the other, so that both see the same machine state. The ratio
# is the median korvalin wall time over the median tool wall time: below 1, korvalin is faster.
# Peak memory is the maximum resident set (GNU time %M) of one run; for a pipeline it is the sum
# of its stages' maxima, since they run at once.
#
# "pad XOR" is bench/pad_xor.c, built here: it combines standard input with a pad file by
# exclusive or, in 1 MiB chunks, the pad read alongside and restarted at its end, the way one
# pad-cipher layer combines data with key material. Its pads are the two key files of the run.
# The attachment comparison is lzop (LZO1X-1, the compressor packages use) and then that XOR
# twice, one per layer; the extraction comparison is the reverse.
#
# The many-mails rows unpack a folder of several hundred small real mails (every file of
# ../shared/corpus/mime, three times under different names; KORVALIN_VS_CORPUS names another
# folder): korvalin demime of the whole folder in one run, and korvalin demime once per mail,
# each against ripMIME once per mail into the same folders.
#
# The plug-in rows (when tools/windows.sh has built the Windows side and Wine is there) time
# korvalin.dll under Wine against the Linux plug-in, each in its own process by
# bench/host/plugin_calls: the median time inside each 8 MiB method call, the two processes
# run one after the other, KORVALIN_VS_DLL_ROUNDS times (default 3).
#
# KORVALIN_VS_ONLY=REGEX runs only the rows whose name matches (and skips the linearity check); the
# plug-in rows answer to "DLL" and to their method names.
#
# After the table, the linearity check times the same korvalin commands at 2, 20 and 200 MB
# (KORVALIN_VS_LINEAR=0 skips it) and prints t(20)/10 t(2) and t(200)/10 t(20).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
RUNS=${KORVALIN_VS_RUNS:-7}
K=$BUILD/cli/korvalin
MAKE_KEYS=$BUILD/tools/korvalin-make-keys
for tool in hyperfine jq openssl base64 lzop ripmime munpack perl /usr/bin/time cc "$K" "$MAKE_KEYS"; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (./dev bench --vs installs it)" >&2; exit 1; }
done

W=$(mktemp -d "${TMPDIR:-/tmp}/korvalin-vs.XXXXXX")
trap 'rm -rf "$W"' EXIT
cd "$W"
MB=1000000

# ---- inputs ---------------------------------------------------------------------------------
cc -O2 -o pad_xor "$ROOT/bench/pad_xor.c"

# A text of consultation lines (Latin-1 accents, CR LF), 2 MB made once and repeated: the
# repetition lies far outside LZO's window, so it compresses as a real text would.
make_text() {  # SIZE FILE
  local size=$1 file=$2
  [ -f text2.base ] || awk 'BEGIN {
      srand(17); n = split("compte rendu consultation tension arterielle normale patient \
        traitement poursuivi bilan sanguin glyc\351mie cholest\351rol ordonnance jointe \
        \351t\351 \340 revoir dans trois mois docteur cabinet m\351dical r\351sultats", w, " ");
      total = 0
      while (total < 2000000) {
        line = ""; k = 8 + int(rand() * 8)
        for (i = 0; i < k; i++) line = line w[1 + int(rand() * n)] " "
        line = line int(rand() * 100000) "\r"
        print line; total += length(line) + 1
      }
    }' > text2.base
  : > "$file"
  while [ "$(stat -c %s "$file")" -lt "$size" ]; do cat text2.base >> "$file"; done
  truncate -s "$size" "$file"
}

make_inputs() {  # SIZE-IN-MB
  local s=$1 bytes=$(( $1 * MB ))
  head -c "$bytes" /dev/urandom > "data$s.bin"
  make_text "$bytes" "text$s.txt"
  "$K" armour "data$s.bin" -o "data$s.arm"
  base64 "data$s.bin" > "data$s.b64"
  # One attachment of the random bytes in base64, and one text attachment in quoted-printable.
  { printf 'From: a@example.org\nTo: b@example.org\nSubject: base64\nMIME-Version: 1.0\n'
    printf 'Content-Type: multipart/mixed; boundary="BOUND"\n\n--BOUND\n'
    printf 'Content-Type: text/plain; charset=iso-8859-1\n\nVoir la piece jointe.\n--BOUND\n'
    printf 'Content-Type: application/octet-stream; name="data.bin"\n'
    printf 'Content-Disposition: attachment; filename="data.bin"\nContent-Transfer-Encoding: base64\n\n'
    base64 -w 76 "data$s.bin"
    printf -- '--BOUND--\n'; } > "mail-b64-$s.eml"
  { printf 'From: a@example.org\nTo: b@example.org\nSubject: qp\nMIME-Version: 1.0\n'
    printf 'Content-Type: multipart/mixed; boundary="BOUND"\n\n--BOUND\n'
    printf 'Content-Type: text/plain; charset=iso-8859-1\n\nVoir la piece jointe.\n--BOUND\n'
    printf 'Content-Type: text/plain; charset=iso-8859-1; name="cr.txt"\n'
    printf 'Content-Disposition: attachment; filename="cr.txt"\nContent-Transfer-Encoding: quoted-printable\n\n'
    # Quoted-printable (perl's MIME::QuotedPrint, lines of at most 76 with soft breaks).
    LC_ALL=C tr -d '\r' < "text$s.txt" | perl -MMIME::QuotedPrint -ne 'print encode_qp($_)'
    printf -- '--BOUND--\n'; } > "mail-qp-$s.eml"
}

make_parts_mail() {  # PARTS FILE: that many small base64 attachments
  LC_ALL=C awk -v parts="$1" 'BEGIN {
    printf "From: a@example.org\nTo: b@example.org\nSubject: parts\nMIME-Version: 1.0\n"
    printf "Content-Type: multipart/mixed; boundary=\"BOUND\"\n\n--BOUND\n"
    printf "Content-Type: text/plain; charset=us-ascii\n\nBeaucoup de pieces.\n"
    body = "Q29tcHRlIHJlbmR1IGRlIGNvbnN1bHRhdGlvbiwgdGVuc2lvbiBhcnRlcmllbGxlIG5vcm1hbGUu"
    for (p = 1; p <= parts; p++) {
      printf "--BOUND\nContent-Type: application/octet-stream; name=\"f%05d.bin\"\n", p
      printf "Content-Disposition: attachment; filename=\"f%05d.bin\"\n", p
      printf "Content-Transfer-Encoding: base64\n\n"
      for (l = 0; l < 4; l++) print body
    }
    printf "--BOUND--\n" }' > "$2"
}

echo "compare.sh: making inputs in $W" >&2
make_inputs 20
make_parts_mail 10000 mail-parts.eml
printf 'From: a@example.org\nTo: b@example.org\nSubject: one line\n\nBonjour.\n' > mail-line.eml
# Keys: 256 MiB of material each, so that no run wraps; every korvalin encryption starts from a
# fresh copy of the folder (the copy is outside the timing).
"$MAKE_KEYS" --parents keys0 Master Bench --length $((256 << 20)) >/dev/null
cp -r keys0 keys
PAD1=keys0/Clefs/$(ls keys0/Clefs | grep Bench)
PAD2=keys0/Clefs/$(ls keys0/Clefs | grep Master)
# The copy is synced before each run: a run's own header sync must not pay for flushing it.
RESET_KEYS='rm -rf keys && cp -r keys0 keys && sync'
AES='-aes-128-ctr -K 000102030405060708090a0b0c0d0e0f -iv 0f0e0d0c0b0a09080706050403020100'
"$K" encrypt --raw keys/ Bench text20.txt -o text20.enc
openssl enc $AES -a -in text20.txt -out text20.aes
"$K" attach keys/ Bench --lzo -o text20.koz text20.txt
lzop -c text20.txt | ./pad_xor "$PAD1" | ./pad_xor "$PAD2" > text20.lzx
eval "$RESET_KEYS"

# ---- measuring ------------------------------------------------------------------------------
# peak CMD: the summed peak resident memory in MiB of CMD's stages ('|' separated, each stage a
# simple command); CMD runs once more for it.
peak() {
  local cmd=$1 stages=() s
  rm -f mem.txt
  IFS='|' read -r -a stages <<< "$cmd"
  local wrapped=""
  for s in "${stages[@]}"; do
    [ -n "$wrapped" ] && wrapped+=" | "
    wrapped+="/usr/bin/time -a -o mem.txt -f %M $s"
  done
  bash -c "$wrapped" >/dev/null 2>&1 || true
  awk '{ kib += $1 } END { printf "%.0f", kib / 1024 }' mem.txt
}

# median FILE: the median of the numbers in FILE, one per line.
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ROWS=()
# row NAME TOOLNAME GOAL PREPARE KCMD TCMD [PER_ROUND [ROUNDS]]
row() {
  local name=$1 toolname=$2 goal=$3 prepare=$4 kcmd=$5 tcmd=$6 per=${7:-1} rounds=${8:-$RUNS}
  if [ -n "${KORVALIN_VS_ONLY:-}" ] && ! [[ $name =~ $KORVALIN_VS_ONLY ]]; then return 0; fi
  : > k.times; : > t.times
  local r
  for ((r = 0; r < rounds; r++)); do
    hyperfine --style none --runs "$per" --prepare "$prepare" --export-json round.json \
      "$kcmd" "$tcmd" >/dev/null 2>&1 || { echo "compare.sh: $name failed: $kcmd / $tcmd" >&2; return 1; }
    jq -r '.results[0].times[]' round.json >> k.times
    jq -r '.results[1].times[]' round.json >> t.times
  done
  local km tm ratio kmem tmem
  km=$(median k.times); tm=$(median t.times)
  ratio=$(awk -v a="$km" -v b="$tm" 'BEGIN { printf "%.2f", a / b }')
  bash -c "$prepare"; kmem=$(peak "$kcmd")
  bash -c "$prepare"; tmem=$(peak "$tcmd")
  local met
  met=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g) ? "met" : "not met" }')
  ROWS+=("$(printf '| %s | %s | %.3f / %.3f s | **%s** | ≤ %s (%s) | %s / %s MiB |' \
    "$name" "$toolname" "$km" "$tm" "$ratio" "$goal" "$met" "$kmem" "$tmem")")
  echo "${ROWS[-1]}" >&2
}

CLEAN_OUT='rm -rf out && mkdir out'
DEMIME="$K demime --force --text out/ --html out/ --attachments out/"
row '`sha1` of 20 MB' '`openssl dgst -sha1`' 1.05 true \
  "$K sha1 data20.bin" "openssl dgst -sha1 data20.bin"
row '`armour` encode' '`base64`' 0.5 true \
  "$K armour data20.bin -o out.arm --force" "base64 data20.bin > out.b64"
row '`armour -d`' '`base64 -d`' 0.35 true \
  "$K armour -d data20.arm -o out.bin --force" "base64 -d data20.b64 > out.bin"
# The same two with the output to /dev/null: the coding itself, without the sync that every file
# korvalin makes waits for.
row '`armour` encode, to /dev/null' '`base64`' 0.5 true \
  "$K armour data20.bin -o /dev/null" "base64 data20.bin > /dev/null"
row '`armour -d`, to /dev/null' '`base64 -d`' 0.35 true \
  "$K armour -d data20.arm -o /dev/null" "base64 -d data20.b64 > /dev/null"
row '`encrypt`' '`openssl enc -aes-128-ctr -a`' 0.8 "$RESET_KEYS" \
  "$K encrypt --raw keys/ Bench text20.txt -o out.enc --force" "openssl enc $AES -a -in text20.txt -out out.aes"
row '`decrypt`' '`openssl enc -d -aes-128-ctr -a`' 0.8 true \
  "$K decrypt --raw keys/ text20.enc -o out.txt --force" "openssl enc -d $AES -a -in text20.aes -out out.txt"
row '`attach --lzo`' 'lzop + pad XOR twice' 0.8 "$RESET_KEYS" \
  "$K attach keys/ Bench --lzo --force -o out.koz text20.txt" \
  "lzop -c text20.txt | ./pad_xor $PAD1 | ./pad_xor $PAD2 > out.lzx"
row '`extract`, LZO package' 'pad XOR twice + `lzop -d`' 0.8 "$CLEAN_OUT" \
  "$K extract keys/ text20.koz out/ --force" \
  "./pad_xor $PAD2 text20.lzx | ./pad_xor $PAD1 | lzop -d -c > out/text20.txt"
# The 10,000-part rows take seconds a run: PARTS_RUNS rounds (default 3).
PARTS_RUNS=${KORVALIN_VS_PARTS_RUNS:-3}
row '`demime`, 10,000-part mail' '`ripmime`' 1.0 "$CLEAN_OUT" "$DEMIME mail-parts.eml" "ripmime -i mail-parts.eml -d out" 1 "$PARTS_RUNS"
row '`demime`, 10,000-part mail' '`munpack`' 1.0 "$CLEAN_OUT" "$DEMIME mail-parts.eml" "munpack -q -t -C out $W/mail-parts.eml" 1 "$PARTS_RUNS"
row '`demime`, quoted-printable mail' '`ripmime`' 0.5 "$CLEAN_OUT" "$DEMIME mail-qp-20.eml" "ripmime -i mail-qp-20.eml -d out"
row '`demime`, quoted-printable mail' '`munpack`' 0.5 "$CLEAN_OUT" "$DEMIME mail-qp-20.eml" "munpack -q -t -C out $W/mail-qp-20.eml"
row '`demime`, base64 mail' '`ripmime`' 0.5 "$CLEAN_OUT" "$DEMIME mail-b64-20.eml" "ripmime -i mail-b64-20.eml -d out"
row '`demime`, base64 mail' '`munpack`' 0.5 "$CLEAN_OUT" "$DEMIME mail-b64-20.eml" "munpack -q -t -C out $W/mail-b64-20.eml"
row '`demime`, one-line mail (start-up)' '`ripmime`' 1.2 "$CLEAN_OUT" "$DEMIME mail-line.eml" "ripmime -i mail-line.eml -d out" 20

# Several hundred small real mails, one folder.
CORPUS=${KORVALIN_VS_CORPUS:-$ROOT/../shared/corpus/mime}
if [ -d "$CORPUS" ]; then
  mkdir -p mails
  n=0
  while IFS= read -r f; do
    n=$((n + 1))
    for copy in a b c; do cp "$f" "mails/$copy-$(printf %04d "$n")-$(basename "$f")"; done
  done < <(find "$CORPUS" -type f -size -1024k | LC_ALL=C sort)
  MAILS=$(ls mails | wc -l)
  printf 'for f in mails/*; do %q demime "$f" -d "out/${f##*/}" >/dev/null 2>&1; done; true\n' "$K" > each_korvalin.sh
  printf 'for f in mails/*; do ripmime -i "$f" -d "out/${f##*/}" >/dev/null 2>&1; done; true\n' > each_ripmime.sh
  row "\`demime\` of $MAILS mails, one run" 'ripMIME once per mail' 0.25 "$CLEAN_OUT" \
    "$K demime mails -d out" "bash each_ripmime.sh" 1 "$PARTS_RUNS"
  row "\`demime\` once per mail, $MAILS mails" 'ripMIME once per mail' 1.3 "$CLEAN_OUT" \
    "bash each_korvalin.sh" "bash each_ripmime.sh" 1 "$PARTS_RUNS"
else
  echo "compare.sh: no mail corpus at $CORPUS: the many-mails rows are skipped" >&2
fi

# korvalin.dll under Wine against the Linux plug-in, 8 MiB per call.
DLL_CALLS=$ROOT/build-windows/cmake/tests/windows/korvalin_plugin_calls.exe
LINUX_CALLS=$BUILD/bench/host/plugin_calls
if [ -f "$DLL_CALLS" ] && [ -x "$LINUX_CALLS" ] && command -v wine >/dev/null &&
   { [ -z "${KORVALIN_VS_ONLY:-}" ] || [[ "DLL RBKorvaliner RBKorDecrypter RBDEMIMER" =~ $KORVALIN_VS_ONLY ]]; }; then
  export WINEPREFIX=$ROOT/build-windows/wine WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p calls-linux calls-windows
  : > calls.txt
  for ((r = 0; r < ${KORVALIN_VS_DLL_ROUNDS:-3}; r++)); do
    "$LINUX_CALLS" "$BUILD/host/libkorvalin.so" calls-linux 7 | sed 's/^/linux /' >> calls.txt
    (cd "$(dirname "$DLL_CALLS")" && DISPLAY= wine ./korvalin_plugin_calls.exe korvalin.dll \
      "Z:${W//\//\\}\\calls-windows" 7 2>/dev/null | tr -d '\r' | sed 's/^/dll /') >> calls.txt
  done
  for method in RBKorvaliner RBKorDecrypter RBDEMIMER; do
    grep "^linux $method " calls.txt | awk '{ print $7 }' > k.times
    grep "^dll $method " calls.txt | awk '{ print $7 }' > t.times
    [ -s k.times ] && [ -s t.times ] || { echo "compare.sh: plugin_calls gave no $method time" >&2; continue; }
    lm=$(median k.times); dm=$(median t.times)
    ratio=$(awk -v a="$dm" -v b="$lm" 'BEGIN { printf "%.2f", a / b }')
    met=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.3) ? "met" : "not met" }')
    ROWS+=("$(printf '| `%s`, 8 MiB, in the process | the Linux plug-in | %.1f / %.1f ms | **%s** | ≤ 1.3 (%s) | - |' \
      "$method" "$dm" "$lm" "$ratio" "$met")")
    echo "${ROWS[-1]}" >&2
  done
else
  echo "compare.sh: no Windows build or no Wine: the korvalin.dll rows are skipped (tools/windows.sh --build)" >&2
fi

echo
echo "korvalin $(git -C "$ROOT" describe --always --dirty 2>/dev/null || echo '?'), $(date -u '+%Y-%m-%d %H:%M UTC'), $(lscpu | sed -n 's/^Model name: *//p') ($(nproc) CPUs), binary $(( $(stat -c %s "$K") / 1024 / 1024 )) MiB"
echo "median of $RUNS alternating runs ($PARTS_RUNS for the 10,000-part mail), 20 MB inputs; ratio = korvalin / tool, below 1 korvalin is faster"
echo
echo '| work | compared with | median wall time, korvalin / tool | ratio | goal | peak memory, korvalin / tool |'
echo '|---|---|---|---|---|---|'
printf '%s\n' "${ROWS[@]}"

# ---- linearity ------------------------------------------------------------------------------
[ "${KORVALIN_VS_LINEAR:-1}" = 0 ] || [ -n "${KORVALIN_VS_ONLY:-}" ] && exit 0
echo "compare.sh: making 2 MB and 200 MB inputs" >&2
make_inputs 2
make_inputs 200
for s in 2 200; do
  "$K" encrypt --raw keys/ Bench "text$s.txt" -o "text$s.enc"
  "$K" attach keys/ Bench --lzo -o "text$s.koz" "text$s.txt" || true
  eval "$RESET_KEYS"
done
# ktime CMD PREPARE: median of 3 wall times of CMD; "fails" when CMD fails.
ktime() {
  if hyperfine --style none --runs 3 --prepare "$2" --export-json lin.json "$1" >/dev/null 2>&1; then
    jq -r '.results[0].median' lin.json | awk '{ printf "%.3f", $1 }'
  else
    echo fails
  fi
}
quotient() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "fails" || b == "fails") print "-"; else printf "%.2f", a / (10 * b) }'; }
linear() {  # NAME PREPARE CMD-with-@S
  local name=$1 prepare=$2 cmd=$3 t2 t20 t200 mem
  t2=$(ktime "${cmd//@S/2}" "$prepare"); t20=$(ktime "${cmd//@S/20}" "$prepare"); t200=$(ktime "${cmd//@S/200}" "$prepare")
  bash -c "$prepare"; mem=$(peak "${cmd//@S/200}")
  printf '| %s | %s | %s | %s | %s | %s | %s MiB |\n' "$name" "$t2" "$t20" "$t200" \
    "$(quotient "$t20" "$t2")" "$(quotient "$t200" "$t20")" "$mem"
}
echo
echo 'Linearity (goal: both quotients ≤ 1.2), with the peak memory at 200 MB. A package entry holds'
echo 'at most 32,000,000 bytes, so the 200 MB extraction fails by design.'
echo
echo '| work | 2 MB s | 20 MB s | 200 MB s | t(20) / 10 t(2) | t(200) / 10 t(20) | peak at 200 MB |'
echo '|---|---|---|---|---|---|---|'
linear '`sha1`' true "$K sha1 data@S.bin"
linear '`hex`' true "$K hex data@S.bin > out.hex"
linear '`armour` encode' true "$K armour data@S.bin -o out.arm --force"
linear '`armour -d`' true "$K armour -d data@S.arm -o out.bin --force"
linear '`encrypt`' "$RESET_KEYS" "$K encrypt --raw keys/ Bench text@S.txt -o out.enc --force"
linear '`decrypt`' true "$K decrypt --raw keys/ text@S.enc -o out.txt --force"
linear '`extract`, LZO' "$CLEAN_OUT" "$K extract keys/ text@S.koz out/ --force"
linear '`demime`, base64' "$CLEAN_OUT" "$DEMIME mail-b64-@S.eml"
linear '`demime`, quoted-printable' "$CLEAN_OUT" "$DEMIME mail-qp-@S.eml"
