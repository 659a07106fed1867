#!/usr/bin/env bash
# Runs the probe call benchmarks in one JDK on the USDT host, as a traced
# program runs: the host preloaded, the library named by its system property.
# No -Xcheck:jni: it would time its own checks.
#   run_probes.sh --java <java> --host <libvetlusdt.so> --library <libvetl.so>
#                 --class-path <path> -- <benchmark arguments>
set -euo pipefail

java="" host="" library="" class_path=""
while [ $# -gt 0 ]; do
  case "$1" in
    --java) java="$2"; shift 2 ;;
    --host) host="$2"; shift 2 ;;
    --library) library="$2"; shift 2 ;;
    --class-path) class_path="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "run_probes.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$java" ] || [ ! -x "$java" ]; then
  echo "run_probes.sh: no JDK at '$java': skipped" >&2
  exit 77
fi

LD_PRELOAD="$host" exec "$java" -Xms1g -Xmx1g --enable-native-access=ALL-UNNAMED \
  -Dnorv.tracing.dtrace.host="$host" \
  -Dnorv.tracing.dtrace.library="$library" \
  -cp "$class_path" norv.tracing.dtrace.bench.ProbeCallBenchmarks "$@"
