#!/usr/bin/env bash
# Builds the TWS decoder fuzz target with clang (libFuzzer, ASan, UBSan) in build/fuzz and runs
# it for a bounded time over the seed corpus (FUZZ_SECONDS, default 50). New inputs go to
# build/fuzz/corpus, never into the source tree.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
out=build/fuzz
mkdir -p "$out/corpus"

# The codec needs neither Asio nor the run time, so it is compiled on its own here.
clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -fno-omit-frame-pointer -I platform/tws/include \
  tests/tws/fuzz/tws_decoder_fuzzer.cpp platform/tws/src/wire/*.cpp -lfmt \
  -o "$out/tws_decoder_fuzzer"

"$out/tws_decoder_fuzzer" -max_total_time="${FUZZ_SECONDS:-50}" -max_len=8192 -timeout=10 \
  -rss_limit_mb=4096 -print_final_stats=1 "$out/corpus" tests/tws/fuzz/corpus
