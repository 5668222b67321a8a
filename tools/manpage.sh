#!/usr/bin/env bash
# The manual page of the korvalin command, made from the command's own help so that the two
# cannot drift: help2man turns `korvalin --help` and `--version` into the page, and each
# subcommand's `korvalin SUB --help` becomes a subsection of SUBCOMMANDS. The page is written
# gzip -9n, and its date is SOURCE_DATE_EPOCH when that is set, so that a build gives the same
# bytes wherever it runs.
#   tools/manpage.sh KORVALIN OUT.1.gz
set -euo pipefail
[ $# -eq 2 ] || { sed -n '2,7p' "$0"; exit 2; }
KORVALIN=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
OUT=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The command runs under its own name, so that no build path reaches the page.
help_of() { (exec -a korvalin "$KORVALIN" "$@" --help); }

# roff turns one subcommand's help into a subsection. The help's layout: a summary line, the
# usage, then titled lists ("Positionals:", "Options:") whose entries start with two spaces and
# hold the name in a column 30 characters wide (a longer name puts the text on the next line,
# indented by 30), then paragraphs of notes. (Plain awk: Debian's mawk has no {n} intervals.)
roff() {
  awk -v name="$1" '
    function text(s) { gsub(/\\/, "\\e", s); if (s ~ /^[.'\'']/) s = "\\&" s; return s }
    function option(s) { s = text(s); gsub(/-/, "\\-", s); return s }
    function entry(left, desc) {
      sub(/ +$/, "", left); sub(/^ +/, "", left)
      print ".TP"; print "\\fB" option(left) "\\fR"
      if (desc != "") print text(desc)
    }
    NR == 1 { print ".SS \"" name "\""; print text($0); next }
    /^Usage: / { print ".PP"; sub(/^Usage: korvalin /, ""); print "\\fBkorvalin " option(name) "\\fR " text(substr($0, length(name) + 2)); next }
    /^$/ { blank = 1; next }
    /^[^ ].*:$/ { print ".PP"; print text($0); blank = 0; next }
    substr($0, 1, 30) ~ /^ +$/ && substr($0, 31, 1) ~ /[^ ]/ { sub(/^ +/, ""); print text($0); next }
    /^  [^ ]/ {
      if (length($0) > 30 && substr($0, 30, 1) == " ") entry(substr($0, 1, 30), substr($0, 31))
      else entry($0, "")
      next
    }
    { if (blank) print ".PP"; blank = 0; print text($0) }
  '
}

subcommands=$(help_of | awk '/^Subcommands:$/ { on = 1; next } on && /^  [^ ]/ { print $1 }')
[ -n "$subcommands" ] || { echo "manpage: korvalin --help lists no subcommand" >&2; exit 1; }
{
  echo '[SUBCOMMANDS]'
  echo 'Each subcommand describes itself with \fBkorvalin\fR \fISUBCOMMAND\fR \fB\-\-help\fR.'
  for s in $subcommands; do help_of "$s" | roff "$s"; done
  cat <<'EOF'
[FILES]
.TP
\fIKEYFOLDER\fR/Clefs/Master.\fIyear\fR, \fIKEYFOLDER\fR/Clefs/\fIuser\fR.\fIyear\fR
The key files of a key folder: the master key and each user's key, for each year (the
extension is the year less 1900: 126 for 2026).
.TP
\&/usr/lib/korvalin/
The plug-in libkorvalin.so, its drawing library and the PKCS#11 card library
libkorvalin_pkcs11_card.so.
[ENVIRONMENT]
.TP
KORVALIN_CARD_LIBRARY
The card library that \fBsign\fR and \fBcard\-cert\fR load.
[EXIT STATUS]
0 on success, 1 on a failure (its one-line message on standard error names the cause and its
status code), 2 on a usage error.
[SEE ALSO]
\&/usr/share/doc/korvalin/README.md, for the key folders, the files the subcommands write, the
character sets and the status codes.
EOF
} >"$WORK/subcommands.h2m"

mkdir -p "$WORK/bin"
ln -s "$KORVALIN" "$WORK/bin/korvalin"
PATH=$WORK/bin:$PATH help2man --no-info --section=1 \
  --name="secure medical messaging on the command line" \
  --include="$WORK/subcommands.h2m" --output="$WORK/korvalin.1" korvalin
gzip -9n <"$WORK/korvalin.1" >"$OUT.tmp"
mv "$OUT.tmp" "$OUT"
