#!/usr/bin/env bash
# Runs the JVM benchmarks in one JDK, as the library is loaded on Linux: the
# reference host preloaded into the global scope, the library and the floor
# named by system properties. No -Xcheck:jni: it would time its own checks,
# and the floor keeps more local references than a frame announces.
#   run_jvm.sh --java <java> --host <host .so> --library <libvetl.so>
#              --floor <floor .so> --class-path <path> -- <benchmark arguments>
set -euo pipefail

java="" host="" library="" floor="" class_path=""
while [ $# -gt 0 ]; do
  case "$1" in
    --java) java="$2"; shift 2 ;;
    --host) host="$2"; shift 2 ;;
    --library) library="$2"; shift 2 ;;
    --floor) floor="$2"; shift 2 ;;
    --class-path) class_path="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "run_jvm.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$java" ] || [ ! -x "$java" ]; then
  echo "run_jvm.sh: no JDK at '$java': skipped" >&2
  exit 77
fi

# A fixed heap, so that resizing does not land in a timed round.
LD_PRELOAD="$host" exec "$java" -Xms1g -Xmx1g --enable-native-access=ALL-UNNAMED \
  -Dvetl.host.library="$host" \
  -Dnorv.tracing.dtrace.library="$library" \
  -Dvetl.bench.floor.library="$floor" \
  -cp "$class_path" norv.tracing.dtrace.bench.JvmBenchmarks "$@"
