# Shared by the fuzz-*.sh scripts: a libFuzzer target built with AddressSanitizer and
# UndefinedBehaviorSanitizer, kept with its corpus in one work folder between runs.

# fuzz_setup NAME: sets work (HALVION_FUZZ_DIR, default $TMPDIR/halvion-fuzz-NAME) and bin.
fuzz_setup() {
  fuzz_name=$1
  work=${HALVION_FUZZ_DIR:-${TMPDIR:-/tmp}/halvion-fuzz-$1}
  mkdir -p "$work/corpus" "$work/seeds"
  bin=$work/fuzz_$1
}

# fuzz_build FILE... -- CLANG_ARGUMENTS...: builds bin when it is missing or older than a FILE.
fuzz_build() {
  local rebuild=0
  [ -x "$bin" ] || rebuild=1
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    [ "$1" -nt "$bin" ] && rebuild=1
    shift
  done
  shift
  [ $rebuild = 1 ] || return 0
  echo "fuzz-$fuzz_name: building $bin"
  clang++ -std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined "$@" -o "$bin.tmp"
  mv "$bin.tmp" "$bin"
}

# fuzz_run SECONDS MAX_LEN [LIBFUZZER_OPTION...]: runs over the corpus and the seeds, with the
# dictionary $work/NAME.dict.
fuzz_run() {
  local secs=$1 maxlen=$2
  shift 2
  echo "fuzz-$fuzz_name: running for ${secs}s (corpus $work/corpus)"
  exec "$bin" -max_total_time="$secs" -max_len="$maxlen" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$@" -dict="$work/$fuzz_name.dict" -artifact_prefix="$work/" "$work/corpus" "$work/seeds"
}
