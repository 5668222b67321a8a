#!/usr/bin/env bash
# The manual page against the command it describes: every subcommand that `korvalin --help`
# lists has its subsection, and that subsection says what `korvalin SUB --help` says, word for
# word (its text once the page's markup is taken away). Exits non-zero, naming the subcommand,
# when they differ.
#   tests/cli/manpage_test.sh KORVALIN KORVALIN.1.gz
set -euo pipefail
KORVALIN=$1
PAGE=$(zcat "$2")
failed=0

words() { tr -s ' \t\n' '\n' | sed '/^$/d'; }
# The text of a subsection: its lines without requests, font changes or escapes.
subsection() {
  awk -v head=".SS \"$1\"" '$0 == head { on = 1; next } on && /^\.S[SH] / { exit } on' <<<"$PAGE" |
    sed -e '/^\./d' -e 's/\\f[BRI]//g' -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\e/\\/g'
}

subcommands=$("$KORVALIN" --help | awk '/^Subcommands:$/ { on = 1; next } on && /^  [^ ]/ { print $1 }')
[ "$(wc -l <<<"$subcommands")" -ge 10 ] || { echo "korvalin --help lists too few subcommands"; exit 1; }
for s in $subcommands; do
  page=$(subsection "$s" | words)
  # The usage line's "Usage:" and the program's path are all the page leaves out.
  help=$("$KORVALIN" "$s" --help | sed "s|^Usage: [^ ]*korvalin |korvalin |" | words)
  if [ -z "$page" ]; then
    echo "no subsection for $s"; failed=1
  elif [ "$page" != "$help" ]; then
    echo "the subsection of $s differs from its help:"; diff <(echo "$help") <(echo "$page") | head -n 20 || true
    failed=1
  fi
done
# The command's own help: each option and subcommand with its description.
text=$(sed -e '/^\./d' -e 's/\\f[BRI]//g' -e 's/\\-/-/g' -e 's/\\&//g' <<<"$PAGE" | tr -s ' ')
while IFS= read -r line; do
  name=$(awk '{ print $1 }' <<<"$line")
  description=$(cut -c31- <<<"$line" | tr -s ' ')
  grep -qF -- "$name" <<<"$text" && grep -qF -- "$description" <<<"$text" ||
    { echo "the page lacks $name: $description"; failed=1; }
done < <("$KORVALIN" --help | grep '^  [^ ]')
[ "$failed" -eq 0 ] && echo "the page follows the help of all $(wc -w <<<"$subcommands") subcommands"
exit "$failed"
