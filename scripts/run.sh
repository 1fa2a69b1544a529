#!/usr/bin/env bash
# Installs the dependencies, builds the server and starts it from the
# repository's runtime tree (templates, language packs, static files, install
# files). On a fresh checkout it starts in install mode on http://127.0.0.1:7778.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVEX_TESTS=OFF >/dev/null
ninja -C build tolvex
# The captcha draws its text with a TrueType font when one is installed under
# static/fonts (otherwise it falls back to block glyphs): use DejaVu Sans Mono.
if [ ! -f static/fonts/consolas.ttf ] && [ -f /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf ]; then
  mkdir -p static/fonts
  cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf static/fonts/consolas.ttf
fi
exec ./build/src/app/tolvex
