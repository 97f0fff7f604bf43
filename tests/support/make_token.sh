#!/usr/bin/env bash
# make_token.sh DIR TOOL PIN: a fresh software token in DIR with the given user PIN.
set -euo pipefail
dir=$1
rm -rf -- "$dir"
mkdir -p "$dir"
MIROL_SOFTKEY_PBKDF2_ITER=1000 MIROL_SOFTKEY_DIR="$dir" MIROL_SOFTKEY_PIN="$3" MIROL_SOFTKEY_SO_PIN="$3$3" "$2" init
