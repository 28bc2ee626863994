#!/usr/bin/env bash
# Builds kolva and runs it on a sample BBS it lays out in a new folder.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "The importer and its sample BBS are not built yet."
exit 1
