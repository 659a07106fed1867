#!/usr/bin/env bash
# What a probe call costs Java on the USDT host: disabled, enabled without a
# tracer, and traced by bpftrace (as root), with the count bpftrace saw
# against the count Java fired. Prints figures only.
#   usdt_java_firing.sh <build dir> <java>...
set -u
B=$1
shift
class_path="$B/tests/usdt/java/vetl-usdt-java-tests.jar:$B/java/vetl-framework.jar"
traced=""
if [ "$(id -u)" -eq 0 ] && command -v bpftrace >/dev/null &&
   { mountpoint -q /sys/kernel/tracing || mount -t tracefs nodev /sys/kernel/tracing 2>/dev/null; }; then
  traced=traced
else
  echo "(no traced figures: bpftrace needs root and tracefs)"
fi
status=0
for java in "$@"; do
  out=$(mktemp)
  LD_PRELOAD="$B/host/usdt/libvetlusdt.so" "$java" --enable-native-access=ALL-UNNAMED \
    -Dnorv.tracing.dtrace.library="$B/lib/libvetl.so" -cp "$class_path" \
    norv.tracing.dtrace.usdt.FiringCost $traced >"$out" 2>&1 &
  pid=$!
  if [ -n "$traced" ]; then
    while ! grep -q '^ready ' "$out" && kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    counts=$(mktemp)
    bpftrace -p "$pid" -e 'usdt:*:vetltrace:numbers, usdt:*:vetltrace:text { @fired = count(); }' >"$counts" 2>&1 &
    tracer=$!
    while ! grep -q '^fired ' "$out" && kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    kill -INT "$tracer"
    wait "$tracer"
  fi
  wait "$pid" || status=1
  grep -v '^ready ' "$out"
  if [ -n "$traced" ]; then
    echo "bpftrace counted $(sed -n -E 's/^@fired: ([0-9]+)$/\1/p' "$counts"), Java fired $(sed -n -E 's/^fired ([0-9]+)$/\1/p' "$out")"
    rm -f "$counts"
  fi
  rm -f "$out"
  echo
done
exit "$status"
