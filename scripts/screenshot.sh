#!/bin/sh
# Makes docs/screenshot.png from the real window, headless.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=${1:-$root/docs/screenshot.png}
# The same session, then an MQTT CONNECT and CONNACK typed as hex, in the Hex view.
hexout=${2:-$root/docs/screenshot-hex.png}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target peerlane-screenshot -j2
tool=$build/tools/peerlane-screenshot
mkdir -p "$(dirname "$out")"

shoot() {
    if command -v xvfb-run >/dev/null 2>&1; then
        xvfb-run -a -s "-screen 0 1024x768x24" "$tool" "$@"
    else
        QT_QPA_PLATFORM=offscreen "$tool" "$@"
    fi
}
shoot "$out"
shoot "$hexout" --hex
