#!/usr/bin/env bash
# Sets up the machine, builds, and shows the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
bin=build

step() { printf '\n==== %s\n' "$*"; }
step "modflash -v"
"$bin/modflash/app/modflash" -v
step "modflash -h"
"$bin/modflash/app/modflash" -h
step "utilbox (the applet list)"
"$bin/utilbox/utilbox" || true
