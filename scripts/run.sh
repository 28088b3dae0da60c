#!/usr/bin/env bash
# Installs what is needed, builds the client and starts it. Arguments are passed to the client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh plain
exec build/src/MoxDisplayClient/MoxDisplayClient "$@"
