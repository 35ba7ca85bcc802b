#!/usr/bin/env bash
# Writes brimtick-cli's manual page, gzipped, from its own help: the page
# help2man makes from --help and --version, with each command's --help as a
# section of its own. The date is SOURCE_DATE_EPOCH's when it is set.
# Usage: man_page.sh HELP2MAN BRIMTICK_CLI OUT.1.gz
set -euo pipefail
help2man=$1 cli=$2 out=$3
include=$(mktemp)
trap 'rm -f "$include"' EXIT

# Roff reads a leading . or ' as a request and \ as an escape.
roff_text() { sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"; }
# The commands are the lines after "Subcommands:" up to the first blank one.
commands=$("$cli" --help | awk '/^Subcommands:/ { on = 1; next } on && !NF { exit } on { print $1 }')
[ -n "$commands" ] || { echo "man_page.sh: $cli --help lists no commands" >&2; exit 1; }
{
  echo '[COMMANDS]'
  for command in $commands; do
    echo ".SS $command"
    echo '.nf'
    "$cli" "$command" --help | roff_text
    echo '.fi'
  done
} >"$include"
"$help2man" --no-info --section=1 --include="$include" \
  --name="set and read the creation times of notes in notes.pnid" "$cli" | gzip -9n >"$out"
