#!/usr/bin/env bash
# exit_probe.sh JAVA CLASSPATH LIBDIR: runs ExitProbe under -Xcheck:jni on
# the driver whose event wait returns only when cancelled (LD_LIBRARY_PATH
# must lead to it). Fails when the probe fails, when its exit after
# "exiting" takes 1 s or more, when the driver's wait was not entered twice,
# or on any JNI warning.
set -uo pipefail
java=$1
classpath=$2
libdir=$3
out=$(mktemp)
trap 'rm -f -- "$out"' EXIT
exiting=""
while IFS= read -r line; do
  printf '%s\n' "$line" >>"$out"
  printf '    | %s\n' "$line"
  if [[ $line == exiting ]]; then exiting=$(date +%s%N); fi
done < <(timeout 30 "$java" -Xcheck:jni -Djava.library.path="$libdir" \
  -cp "$classpath" com.qov.mirol.eventstest.ExitProbe 2>&1; echo "rc=$?")
ended=$(date +%s%N)
fail=0
grep -qx 'rc=0' "$out" || { echo "FAIL: the probe failed"; fail=1; }
[[ -n $exiting ]] || { echo "FAIL: the probe never got to its exit"; fail=1; }
if [[ -n $exiting ]]; then
  ms=$(((ended - exiting) / 1000000))
  echo "exit took $ms ms"
  [[ $ms -lt 1000 ]] || { echo "FAIL: the exit took 1 s or more"; fail=1; }
fi
waits=$(grep -c '^testdriver: waiting for a device event$' "$out")
[[ $waits -ge 2 ]] || { echo "FAIL: the driver's wait was entered $waits times, not twice"; fail=1; }
if grep -q '^WARNING' "$out"; then
  echo "FAIL: the JVM reported JNI warnings"
  fail=1
fi
exit $fail
