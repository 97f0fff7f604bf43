#!/usr/bin/env bash
# make_names_token.sh DIR TOOL PIN: a token whose application and container
# names are not plain ASCII: 4-byte UTF-8, GBK, and bytes that are neither.
set -euo pipefail
dir=$1 tool=$2 pin=$3
bash "$(dirname "$0")/../support/make_token.sh" "$dir" "$tool" "$pin"
export MIROL_SOFTKEY_PBKDF2_ITER=1000 MIROL_SOFTKEY_DIR="$dir" MIROL_SOFTKEY_PIN="$pin" MIROL_SOFTKEY_SO_PIN="$pin$pin"
"$tool" --app $'app\xF0\x9F\x98\x80' add-device names-emoji
"$tool" --app $'\xB2\xE2\xCA\xD4' add-device names-gbk
"$tool" --app $'ok\xFF' add-device names-bad
# Container names go into the token's certificates, so it takes UTF-8 only there.
"$tool" --device names-bad --app $'ok\xFF' add-container $'caf\xC3\xA9' --type rsa
