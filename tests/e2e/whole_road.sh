#!/usr/bin/env bash
# The whole road in the real window, as a person uses it: the simulated-device build driven
# through its window by the step files beside this script, the product's own build driven with
# xdotool, and what they saved read back from disk. Each leg runs in a fresh home folder of its
# own, so nothing touches the user's files. Screenshots of every step go to BUILD/e2e/.
#
#   tests/e2e/whole_road.sh BUILD [LEG...]   under an X server (scripts/test runs it with
#                                            xvfb-run -a); the legs: product road korean ppg crash
#
# Prints one line per leg and, for a leg that fails, the step it stopped at and why; exits 1 when
# any leg failed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: whole_road.sh BUILD_FOLDER [LEG...]}" && pwd)
shift
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(product road korean ppg crash)
simulated=$build/tests/sermelique_simulated
product=$build/Sermelique
xwindow=$build/tests/sermelique_x_window
shots=$build/e2e
size=1440x900
# Bounds a hang of one run of the application; the longest leg records for about 20 s.
run_bound=90

for tool in "$simulated" "$product" "$xwindow"; do
  [ -x "$tool" ] || { echo "whole road: $tool is not built" >&2; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { echo "whole road: no X server (run it under xvfb-run -a)" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "whole road: xdotool is missing (scripts/setup)" >&2; exit 1; }

# Every program of the road draws on the X server, whatever the caller's platform is.
export QT_QPA_PLATFORM=xcb
rm -rf "$shots"
mkdir -p "$shots" "$shots/korean" "$shots/crash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The helper's own runtime folder (each application run gets one in its home).
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

leg=""
leg_failed=0
# Says why the leg fails; the leg goes on only where a later check still tells something.
fail() {
  echo "  FAILED [$leg]: $*" >&2
  leg_failed=1
}

# A fresh home folder (with its XDG folders) for one leg.
fresh_home() {
  local home=$work/$1
  rm -rf "$home"
  mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/.runtime"
  chmod 700 "$home/.runtime"
  echo "$home"
}

# The environment of an application run in the home folder $1: English as the system language.
app_env() {
  local home=$1
  echo HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/.runtime" LANG=en_US.UTF-8 LC_ALL= LANGUAGE= \
    QT_LOGGING_RULES="qt.bluetooth*=false"
}

# Runs the simulated build in home $1, its output in $work/$2.{out,err}, with the options after;
# on failure says the step it stopped at and what it printed on stderr.
run_simulated() {
  local home=$1 log=$work/$2
  shift 2
  # shellcheck disable=SC2046
  env $(app_env "$home") timeout -s KILL "$run_bound" "$simulated" --window-size="$size" \
    --shots="$shots" "$@" >"$log.out" 2>"$log.err"
  local code=$?
  if [ "$code" -ne 0 ]; then
    local reached
    reached=$(grep '^STEP ' "$log.out" | tail -n 1)
    fail "the simulated build ended with $code during ${reached:-its start}: $(tail -n 5 "$log.err")"
    return 1
  fi
}

# Starts the simulated build in the background (home $1, log $2, options after); sets app_pid.
start_simulated() {
  local home=$1 log=$work/$2
  shift 2
  # shellcheck disable=SC2046
  env $(app_env "$home") "$simulated" --window-size="$size" --shots="$shots" "$@" \
    >"$log.out" 2>"$log.err" &
  app_pid=$!
}

# Waits (up to $3 seconds, while process $4 runs) until the file $1 holds a line matching $2.
wait_for_line() {
  local file=$1 pattern=$2 deadline=$((SECONDS + $3)) pid=$4
  until grep -q -- "$pattern" "$file" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
}

# The keys of the JSON object at the dotted path $2 (empty for the root) of the compact JSON
# text in file $1, one a line, in their order.
json_keys() {
  awk -v path="$2" '
    BEGIN { RS = "^$"; want = (path == "" ? "" : "." path) }
    {
      depth = 0; n = length($0); in_string = 0; key = ""; expect_key = 0
      for (i = 1; i <= n; i++) {
        c = substr($0, i, 1)
        if (in_string) {
          if (c == "\\") { text = text c substr($0, i + 1, 1); i++; continue }
          if (c == "\"") { in_string = 0; if (expect_key) { key = text; pending = 1 } ; continue }
          text = text c; continue
        }
        if (c == "\"") { in_string = 1; text = ""; continue }
        if (c == ":" && pending) {
          pending = 0; expect_key = 0; keys[depth] = key
          if (stack[depth] == want) print key
          continue
        }
        if (c == "{") {
          parent = stack[depth]; depth++
          stack[depth] = (depth == 1 ? "" : parent "." keys[depth - 1]); expect_key = 1; continue
        }
        if (c == "[") { depth++; stack[depth] = "[]"; expect_key = 0; continue }
        if (c == "}" || c == "]") { depth--; expect_key = 0; continue }
        if (c == ",") { expect_key = (stack[depth] != "[]"); continue }
      }
    }' "$1"
}

# Fails unless the keys at path $2 of JSON file $1 are exactly the words after.
expect_keys() {
  local file=$1 path=$2
  shift 2
  local found expected
  found=$(json_keys "$file" "$path" | tr '\n' ' ' | sed 's/ $//')
  expected="$*"
  [ "$found" = "$expected" ] || fail "$(basename "$file") ${path:-root} keys: '$found', expected '$expected'"
}

# Fails unless the keys at path $2 of JSON file $1 end with the words after, in their order.
expect_keys_end() {
  local file=$1 path=$2
  shift 2
  local found expected
  found=$(json_keys "$file" "$path" | tail -n $# | tr '\n' ' ' | sed 's/ $//')
  expected="$*"
  [ "$found" = "$expected" ] ||
    fail "$(basename "$file") ${path:-root} keys end with '$found', expected '$expected'"
}

# The event_marker fields (the last column) of a recording's data rows that are not empty.
csv_markers() {
  awk -F, 'NR > 2 && $NF != "" { print $NF }' "$1"
}

expect_marker() {
  local csv=$1 label=$2
  csv_markers "$csv" | grep -qF -- "$label" || fail "$(basename "$csv") holds no marker '$label'"
}

# ---- 0: the product's own build, without a Bluetooth adapter ----
# home -> EEG -> "Scan for devices" in the real window through the X server. The device screen
# then shows no message and an empty list ("No devices found yet"), the scan button back after
# its 4 s; the window must look as the simulated build's does with Bluetooth missing, still
# answer the pointer, and close cleanly.
leg_product() {
  local home reference
  home=$(fresh_home product)
  reference=$(fresh_home product-reference)
  # Where a person presses, and how each screen must look, from the same layout with the
  # simulated adapter missing.
  run_simulated "$reference" product-reference --bluetooth=unsupported \
    --step="screenshot 0-reference-home" --step="locate select-eeg" --step="click select-eeg" \
    --step="wait-for eeg-device-screen" --step="pause 1" \
    --step="screenshot 0-reference-device-screen" --step="locate eeg-scan-button" \
    --step="click eeg-scan-button" --step="pause 1" --step="screenshot 0-reference-scanning" \
    --step="wait-text No devices found yet" --step="pause 5" \
    --step="wait-text Scan for devices" --step="locate eeg-device-back" \
    --step="screenshot 0-reference-bluetooth-missing" --step=close || return
  local card scan back
  card=$(awk '/^Located: select-eeg /{print $3, $4}' "$work/product-reference.out")
  scan=$(awk '/^Located: eeg-scan-button /{print $3, $4}' "$work/product-reference.out")
  back=$(awk '/^Located: eeg-device-back /{print $3, $4}' "$work/product-reference.out")

  # shellcheck disable=SC2046
  env $(app_env "$home") "$product" >"$work/product.out" 2>"$work/product.err" &
  local pid=$!
  local window="" deadline=$((SECONDS + 30))
  while [ -z "$window" ] && [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
    window=$(xdotool search --onlyvisible --pid "$pid" --name '^Sermelique$' 2>/dev/null | head -n 1)
    [ -n "$window" ] || sleep 0.2
  done
  if [ -z "$window" ]; then
    fail "the product's window did not show: $(tail -n 5 "$work/product.err")"
    kill -KILL "$pid" 2>/dev/null
    return
  fi
  xdotool windowsize "$window" "${size%x*}" "${size#*x}"

  # Waits (up to $2 seconds) until the product's window looks as the reference shot $1 does, and
  # keeps the last look as 0-product-$1.png.
  looks_like() {
    local name=$1 until=$((SECONDS + $2)) differs
    while :; do
      "$xwindow" shot "$shots/0-product-$name.png" "$window" &&
        differs=$("$xwindow" differ "$shots/0-product-$name.png" \
          "$shots/0-reference-$name.png" 5) && return 0
      if [ "$SECONDS" -ge "$until" ] || ! kill -0 "$pid" 2>/dev/null; then
        fail "the product's $name differs from the simulated build's with Bluetooth missing" \
          "in ${differs:-?} per mille of its pixels (0-product-$name.png)"
        return 1
      fi
      sleep 0.3
    done
  }
  # A press where a person would press, the pointer then off every control (its hover look is
  # not in the reference).
  press() {
    # shellcheck disable=SC2086
    xdotool mousemove --window "$window" $1 click 1 mousemove --window "$window" 5 5
  }
  looks_like home 20 && press "$card" &&
    looks_like device-screen 20 && press "$scan" &&
    # The scan button stays busy ("Scanning…") for 4 s after a scan that could not start.
    looks_like scanning 3 &&
    looks_like bluetooth-missing 20
  kill -0 "$pid" 2>/dev/null || { fail "the product ended after the scan"; return; }
  # Still answering: back to the home screen.
  press "$back"
  looks_like home 20
  "$xwindow" close "$window"
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 150 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "the product did not end within 15 s of its window's close"
    kill -KILL "$pid"
  fi
  wait "$pid"
  local code=$?
  [ "$code" -eq 0 ] || fail "the product ended with $code: $(tail -n 5 "$work/product.err")"
}

# ---- 1-4: connect, prepare, record, review in English ----
leg_road() {
  local home
  home=$(fresh_home road)
  run_simulated "$home" road --clean-signal \
    --steps="$here/steps/connect.steps" --steps="$here/steps/prepare.steps" \
    --steps="$here/steps/record.steps" --steps="$here/steps/review.steps" --step=close || return
  local folder=$home/Documents/Sermelique/EEG csv
  csv=$(find "$folder" -maxdepth 1 -name '*.csv' ! -name '*_band.csv' 2>/dev/null | head -n 1)
  [ -n "$csv" ] || { fail "no CSV in $folder"; return; }
  grep -q '^Simulated link drop' "$work/road.out" || fail "the link was not dropped"
  local first
  first=$(awk '/^Located: review-row-/{print $2; exit}' "$work/road.out")
  [ "$first" = "review-row-$csv" ] || fail "the review's first row is '$first', not $csv"
  expect_marker "$csv" "eyes closed"
  expect_marker "$csv" "eyes open"
  expect_marker "$csv" "Stimulus start"
  expect_marker "$csv" "PAUSE"
  expect_marker "$csv" "RESUME"
  expect_marker "$csv" "SYSTEM_RECONNECT"
  local rows
  rows=$(($(wc -l <"$csv") - 2))
  # About 20 s at 250 samples a second.
  [ "$rows" -ge 4000 ] || fail "$(basename "$csv") holds $rows rows, fewer than 16 s of samples"
  local side=$csv.session.json
  [ -f "$side" ] || { fail "no side file $side"; return; }
  expect_keys "$side" "" kind csvSchemaVersion metadata summary
  head -c 64 "$side" | grep -q '^{"kind":"sermelique.eeg.csv.session","csvSchemaVersion":10,' ||
    fail "the side file does not begin with its kind and schema: $(head -c 64 "$side")"
  expect_keys_end "$side" metadata sourceMetadataKind csvSchemaVersion csvTimeline csvImu
  expect_keys "$side" metadata.csvTimeline policy firstElapsedMilliseconds \
    sampleIntervalMilliseconds timestampUtcPolicy missingSampleRepresentation \
    duplicateSamplePolicy reorderedSamplePolicy receiveTimestampsAffectGrid
  expect_keys_end "$side" summary writerDiagnostics imuDiagnostics imuHoldbackSampleCount dataCrc32
  expect_keys "$side" summary.writerDiagnostics state submittedBatchCount submittedSampleCount \
    writtenBatchCount writtenSampleCount writtenReceivedSampleCount writtenRowCount \
    writtenBlockCount writtenByteCount insertedMissingSampleCount \
    unrepresentedMissingSampleCount skippedDuplicateSampleCount skippedReorderedSampleCount \
    sequenceResetCount droppedBatchCount droppedSampleCount maximumBacklogSampleCount \
    maximumWriteLatencyMicroseconds lastDropReason writerError
  [ ! -e "$csv.partial" ] && [ ! -e "$csv.partial.checkpoints.jsonl" ] ||
    fail "the partial file or its journal stayed after the stop"
}

# ---- 5: Korean, chosen on the home screen and kept after a restart, for steps 1-2 ----
leg_korean() {
  local home
  home=$(fresh_home korean)
  run_simulated "$home" korean-choose --step="say STEP choose Korean" \
    --step="click app-language-menu" --step="wait-for app-language-popup" \
    --step="screenshot 5-language-menu" --step="click app-language-ko" \
    --step="wait-text 측정할 신호를 선택하세요" --step="screenshot 5-home-korean" --step=close ||
    return
  run_simulated "$home" korean --clean-signal --shots="$shots/korean" \
    --step="say STEP restart in Korean" \
    --step="wait-text 측정할 신호를 선택하세요" --steps="$here/steps/connect.steps" \
    --step="wait-text 기록 전 확인" --steps="$here/steps/prepare.steps" --step=close || return
}

# ---- 6: PPG: the card -> scan -> the simulated sensor -> measure -> record 5 s -> exit ----
leg_ppg() {
  local home
  home=$(fresh_home ppg)
  run_simulated "$home" ppg --steps="$here/steps/ppg.steps" || return
  grep -q '^Closing\|^STEP exit' "$work/ppg.out" || fail "the exit was not reached"
  local csv
  csv=$(find "$home/Documents" -name '*.csv' 2>/dev/null | head -n 1)
  [ -n "$csv" ] || { fail "no PPG CSV under $home/Documents"; return; }
  local rows
  rows=$(($(wc -l <"$csv") - 2))
  [ "$rows" -ge 50 ] || fail "$(basename "$csv") holds $rows rows for 5 s of recording"
}

# ---- the crash drill: SIGKILL 10 s into a recording, start again, recover ----
leg_crash() {
  local home
  home=$(fresh_home crash)
  start_simulated "$home" crash --clean-signal --shots="$shots/crash" \
    --steps="$here/steps/connect.steps" \
    --steps="$here/steps/prepare.steps" --step="click measure-start-button" \
    --step="wait-for measure-stop-button" --step="say RECORDING" --step="pause 60"
  local pid=$app_pid
  if ! wait_for_line "$work/crash.out" '^RECORDING' 90 "$pid"; then
    fail "the recording did not start: $(tail -n 5 "$work/crash.err")"
    kill -KILL "$pid" 2>/dev/null
    return
  fi
  sleep 10 # the recording's own 10 s
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  local folder=$home/Documents/Sermelique/EEG partial
  partial=$(find "$folder" -maxdepth 1 -name '*.csv.partial' | head -n 1)
  [ -n "$partial" ] || { fail "no partial CSV after the kill in $folder"; return; }
  local journal=$partial.checkpoints.jsonl
  [ -s "$journal" ] || { fail "no journal beside $partial"; return; }
  # What the journal had made durable before the kill: its last line's end and row total.
  local durable rows
  durable=$(tail -n 1 "$journal" | sed -n 's/.*"endOffset":\([0-9]*\).*/\1/p')
  rows=$(tail -n 1 "$journal" | sed -n 's/.*"totalRowCount":\([0-9]*\).*/\1/p')
  [ -n "$durable" ] && [ -n "$rows" ] || { fail "the journal's last line is unreadable"; return; }
  cp "$partial" "$work/killed.csv.partial"

  local row=review-row-$partial
  run_simulated "$home" crash-review --shots="$shots/crash" \
    --step="say STEP review after the crash" \
    --steps="$here/steps/connect.steps" --step="click sm-nav-item-2" \
    --step="wait-for eeg-review-screen" --step="wait-for $row" --step="click $row" \
    --step="wait-text Interrupted" --step="screenshot 7-crash-partial-listed" \
    --step="click review-recover" --step="wait-for review-recover-confirm" \
    --step="screenshot 7-crash-recover-dialog" --step="click review-recover-confirm" \
    --step="wait-text Recovered." --step="wait-text Complete" \
    --step="screenshot 7-crash-recovered" --step=close || return
  local recovered=${partial%.csv.partial}_recovered.csv
  [ -f "$recovered" ] || { fail "no recovered file $(basename "$recovered")"; return; }
  # Recovery copies the header and every checkpointed block byte for byte.
  cmp -s -n "$durable" "$recovered" "$work/killed.csv.partial" ||
    fail "the recovered file differs from the journal's durable $durable bytes"
  local kept
  kept=$(head -c "$durable" "$recovered" | awk 'NR > 2' | wc -l)
  [ "$kept" -eq "$rows" ] || fail "the recovered file holds $kept rows, the journal $rows"
  [ "$rows" -ge 1500 ] || fail "the journal held only $rows rows 10 s into the recording"
}

status=0
for name in "${legs[@]}"; do
  leg=$name
  leg_failed=0
  started=$SECONDS
  "leg_$name"
  if [ "$leg_failed" -eq 0 ]; then
    echo "whole road: $name passed ($((SECONDS - started)) s)"
  else
    echo "whole road: $name FAILED ($((SECONDS - started)) s); logs of its runs follow" >&2
    for log in "$work"/*.out "$work"/*.err; do
      case $(basename "$log") in
        "$name"*) echo "--- $(basename "$log")" >&2 && tail -n 20 "$log" >&2 ;;
      esac
    done
    status=1
  fi
done
echo "whole road: screenshots in $shots"
exit "$status"
