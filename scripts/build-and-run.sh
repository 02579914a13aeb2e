#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the plug-in (Release), installs the bundle into ~/.vst3 and runs a few seconds of a test
# signal through it with the headless host, writing the result to zantor-demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANTOR_BUILD_BENCH=OFF
cmake --build build -j"$jobs" --target ZantorVavozuz_VST3 zantor-host
bundle="build/ZantorVavozuz_artefacts/Release/VST3/Zantor Vavozuz.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Zantor Vavozuz.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "installed: $HOME/.vst3/Zantor Vavozuz.vst3"
build/tools/zantor-host --plugin "$HOME/.vst3/Zantor Vavozuz.vst3" \
    --sine 220:-12 --seconds 4 --rate 48000 --block 512 --out zantor-demo.wav process
