# Sourced by the idle walks once the window is where it is to rest: IDLE_MINUTES (10 unless set)
# without a key. Writes $OUT/idle.txt: each minute the app's CPU ticks (user and system, from
# /proc), those of its busiest threads, its resident memory; then what the app sent on the
# accessibility bus meanwhile (dbus-monitor) and how often its log says "keyEventError".
minutes=${IDLE_MINUTES:-10}
# What the last step leaves to settle (a library loads, services are checked) is not counted.
sleep 60
ticks() { awk '{ print $14 + $15 }' "/proc/$app/stat"; }
resident() { awk '/^VmRSS/ { print $2 }' "/proc/$app/status"; }
threads() {
  for task in /proc/"$app"/task/*; do
    printf '%s %s\n' "$(awk '{ print $14 + $15 }' "$task/stat")" "$(tr ' ' _ < "$task/comm")"
  done | sort -rn | head -4 | tr '\n' ' '
}
bus=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress | tr -d ' ')
dbus-monitor --address "$bus" > "$OUT/bus-at-rest.txt" 2>&1 & monitor=$!
start=$(ticks) startResident=$(resident) startErrors=$(grep -c keyEventError "$OUT/app.log" || true)
{
  echo "minute ticks(total since start) resident_kB busiest threads (ticks name)"
  echo "0 0 $startResident $(threads)"
  for minute in $(seq "$minutes"); do
    sleep 60
    echo "$minute $(($(ticks) - start)) $(resident) $(threads)"
  done
} > "$OUT/idle.txt"
kill $monitor 2>/dev/null || true
{
  echo "keyEventError lines meanwhile: $(($(grep -c keyEventError "$OUT/app.log" || true) - startErrors))"
  echo "accessibility bus messages meanwhile, by kind:"
  grep -aoE '^(signal|method call|method return|error) .*(member=[A-Za-z]+)' "$OUT/bus-at-rest.txt" \
    | sed -E 's/ time=[0-9.]+//; s/ serial=[0-9]+//; s/ path=[^;]*;//; s/ destination=[^ ]+//; s/ reply_serial=[0-9]+//' \
    | sort | uniq -c | sort -rn | head -20
  echo "signals meanwhile, by path and member:"
  grep -aE '^signal .*interface=org.a11y.atspi.Event' "$OUT/bus-at-rest.txt" \
    | grep -aoE 'path=[^;]*; interface=[^;]*; member=[A-Za-z]+' | sort | uniq -c | sort -rn | head -10
} >> "$OUT/idle.txt"
