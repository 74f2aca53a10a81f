#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
# The asset generator too: it builds in seconds, and its test checks the committed pictures.
tools/build.sh -DPHONEMEDIA_TESTS=ON -DPHONEMEDIA_WERROR=ON -DPHONEMEDIA_TOOLS=ON
ctest --test-dir build --output-on-failure -j2
# The same suite under address and undefined-behaviour sanitizers, then the fuzz targets.
tools/hardening.sh
