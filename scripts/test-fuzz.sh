#!/usr/bin/env bash
# Builds the fuzz targets (libFuzzer, ASan, UBSan) in build/fuzz and runs each for a bounded
# time over its seed corpus, the targets side by side (FUZZ_SECONDS each, default 45):
#   tws_decoder_fuzzer   the TWS frame reader and message decoder (tests/tws/fuzz)
#   command_args_fuzzer  the command line and the page's command arguments (tests/args/fuzz)
# New inputs go to build/fuzz/corpus/<target> and findings to build/fuzz/, never into the
# source tree. A finding fails the script and its log is printed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
out=build/fuzz
seconds="${FUZZ_SECONDS:-45}"
mkdir -p "$out/obj" "$out/corpus/tws_decoder_fuzzer" "$out/corpus/command_args_fuzzer"

# The codec needs neither Asio nor the run time nor std::expected, so clang builds it on its own.
clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -fno-omit-frame-pointer -I platform/tws/include \
  tests/tws/fuzz/tws_decoder_fuzzer.cpp platform/tws/src/wire/*.cpp -lfmt \
  -o "$out/tws_decoder_fuzzer" &
decoder_build=$!

# The argument reading uses std::expected, which the installed clang cannot compile against
# libstdc++ 12; g++ builds it with its coverage hooks (taken over by gcc_coverage.cpp) and
# links clang's libFuzzer runtime.
libfuzzer="$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)"
gxx_flags=(-std=c++23 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined
  -fsanitize-coverage=trace-pc,trace-cmp -fno-omit-frame-pointer
  -I orlith/include -I platform/log/include -I platform/async/include -I platform/webhost/include
  -I platform/webhost/src -I orlith-gui/native/src/app -I orlith-gui/native/src/lib)
args_sources=(tests/args/fuzz/command_args_fuzzer.cpp orlith/src/args/*.cpp platform/log/src/utf8.cpp
  orlith-gui/native/src/app/options.cpp orlith-gui/native/src/lib/symbol.cpp
  platform/webhost/src/protocol.cpp platform/webhost/src/invocation.cpp)
args_objects=()
pids=()
for source in "${args_sources[@]}"; do
  object="$out/obj/$(echo "$source" | tr / _).o"
  args_objects+=("$object")
  { g++ "${gxx_flags[@]}" -c "$source" -o "$object" &&
    objcopy --redefine-sym __sanitizer_cov_trace_pc=velmora_cov_trace_pc "$object"; } &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
g++ -O2 -fsanitize=address,undefined tests/support/fuzz/gcc_coverage.cpp "${args_objects[@]}" "$libfuzzer" \
  -licuuc -lfmt -o "$out/command_args_fuzzer"
wait "$decoder_build"

# run TARGET SEED_DIR EXTRA_OPTIONS...: in the background, its output in build/fuzz/TARGET.log.
run() {
  local target="$1" seeds="$2"
  shift 2
  "$out/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$out/$target-" "$@" "$out/corpus/$target" "$seeds" >"$out/$target.log" 2>&1
}
run tws_decoder_fuzzer tests/tws/fuzz/corpus -max_len=8192 &
decoder=$!
run command_args_fuzzer tests/args/fuzz/corpus -max_len=1024 -dict=tests/args/fuzz/command_args.dict &
arguments=$!

status=0
for target in tws_decoder_fuzzer command_args_fuzzer; do
  pid=$decoder
  [ "$target" = command_args_fuzzer ] && pid=$arguments
  if wait "$pid"; then
    echo "$target: no finding in ${seconds}s ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/$target.log" | grep -o '[0-9]*$') runs)"
  else
    echo "$target: FINDING"
    cat "$out/$target.log"
    status=1
  fi
done
exit "$status"
