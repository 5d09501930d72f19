#!/bin/bash
# The bash completions offer what the programs take: every effect, format and
# option their --help lists.   completion_test.sh COMPLETIONS_DIR SPEAKERFX SPEAKERFX_RENDER
set -u
dir=$1 menu=$2 render=$3
status=0

# What the completion offers after the words given (the last one being completed).
offered() {
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  "$function"
  printf '%s\n' "${COMPREPLY[@]}" | sort -u
}

# Fails unless every word of $2 is among $1's lines.
expect_all() {
  local got=$1 want=$2 what=$3 word
  for word in $want; do
    grep -qxF -- "$word" <<<"$got" || { echo "completion misses $what '$word'"; status=1; }
  done
}

source "$dir/speakerfx-render" || exit 1
source "$dir/speakerfx" || exit 1

help=$("$render" --help)
effects=$(sed -n '/^Effects:/,/^$/p' <<<"$help" | sed 's/^Effects://' | tr ',' ' ')
formats=$(sed -n 's/^ *--format NAME *//p' <<<"$help" | tr ',' ' ')
options=$(grep -oE '(^|[ [|])--?[a-z][a-z-]*' <<<"$help" | tr -d ' [|' | sort -u)
[ -n "$effects" ] && [ -n "$formats" ] && [ -n "$options" ] || { echo "cannot read the renderer's --help"; exit 1; }

expect_all "$(offered _speakerfx_render speakerfx-render '')" "$effects" "effect"
expect_all "$(offered _speakerfx_render speakerfx-render phone --format '')" "$formats" "format"
expect_all "$(offered _speakerfx_render speakerfx-render phone -)" "$options" "option"
expect_all "$(offered _speakerfx_render speakerfx-render phone --bits '')" "16 24 32f" "size"
expect_all "$(offered _speakerfx_render speakerfx-render --speaker '')" "pc ideal" "speaker"
got=$(offered _speakerfx_render speakerfx-render ch)
[ "$got" = chopper ] || { echo "'ch' completes to '$got', not chopper"; status=1; }
got=$(offered _speakerfx_render speakerfx-render phone --format fl)
[ "$got" = flac ] || { echo "'--format fl' completes to '$got', not flac"; status=1; }

menu_options=$("$menu" --help | grep -oE '(^|[ [|])--?[a-z][a-z-]*' | tr -d ' [|' | grep -v '^-$' | sort -u)
expect_all "$(offered _speakerfx speakerfx -)" "$menu_options" "speakerfx option"
expect_all "$(offered _speakerfx speakerfx --speaker '')" "pc ideal" "speakerfx speaker"
exit $status
