#!/usr/bin/env bash
# updater_window_test.sh BUILD_DIR CASE
# The real updater window under Wine on the virtual screen (the session of scripts/wine-session:
# DISPLAY and the Wine prefix).
#
#   window-and-close-button  ZuRa.Updater.exe is placed by the rule for the screen's size, only its
#                            panel is drawn (the key colour never shows, the rest of the window
#                            leaves the screen as it was), "X" and the whole title are where they
#                            were designed, and a click on "X" ends it with exit code 0. The
#                            screenshot stays in BUILD_DIR/updater-window.png.
#   close-command            the system's close command (the taskbar button's) ends it with exit
#                            code 0.
#   keyboard                 "X" has the focus: Tab moves it to the status text, where typing,
#                            cutting, pasting and Enter change nothing; Tab moves it back, and
#                            Space presses "X" (exit code 0). In a second run, Enter right after
#                            the start presses "X".
#   final-status             the test build whose cycle steps succeed at once ends by itself with
#                            exit code 0 after "Your app is updated!".
#   sign-in                  the connection falls back to the sign-in: the "Authorize" window
#                            appears centred, 900 x 600, with the updater window disabled; closing
#                            it ends the sign-in, the status stays "Connecting...", the updater
#                            stays open, and "X" ends it with exit code 0.
#   close-button-during-a-step
#                            "X" pressed while the connect step processes messages ends the process
#                            there: the tick's LinksList is still held, so the leak report shows
#                            its box; once it is dismissed the exit code is 0.
set -euo pipefail
build=$1
case=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$build/bin
work=$(mktemp -d)
updater_pid=
cleanup() {
  if [ -n "$updater_pid" ]; then kill "$updater_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
wine_run() { "$root/scripts/wine-run" "$build/wine" "$@"; }
helper() { timeout 30 "$root/scripts/wine-run" "$build/wine" "$bin/zura-ui-helper.exe" "$@" | tr -d '\r'; }
# As numbers: a screenshot of a black screen is stored in grey and names its pixels "gray(0)",
# one with colour "srgb(0,0,0)" for the same pixel.
pixel() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:; }

# Starts a program in the background; its exit code lands in $work/exit-code.
start() {
  (timeout 60 "$root/scripts/wine-run" "$build/wine" "$1"; echo $? >"$work/exit-code") &
  updater_pid=$!
}

wait_exit_code() {
  for _ in $(seq 200); do [ -s "$work/exit-code" ] && break; sleep 0.05; done
  [ -s "$work/exit-code" ] || fail "the updater did not end"
  cat "$work/exit-code"
}

# The window cases run the test build with a connection that returns at once: the product itself
# would stop at the message about its application key, which a test build carries none of.
window_exe=$bin/ZuRa.Updater.test-steps.exe
export ZURA_TEST_STEPS=idle-connect

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2" | head -n1; }

# shellcheck source=tests/e2e/sign_in_window.sh
source "$root/tests/e2e/sign_in_window.sh"

case $case in
window-and-close-button)
  import -window root "$work/before.png"
  start "$window_exe"
  report=$(helper find "ZuRa Updater" 20000) || fail "no window captioned \"ZuRa Updater\""
  echo "$report"
  # The first tick sets "Connecting..." about 500 ms after the show; the screenshot shows it.
  for _ in $(seq 100); do
    report=$(helper find "ZuRa Updater" 1000)
    grep -q 'class=Edit text="Connecting..."' <<<"$report" && break
    sleep 0.05
  done
  grep -q 'class=Edit text="Connecting..."' <<<"$report" || fail "the status never became \"Connecting...\""
  import -window root "$build/updater-window.png"
  shot=$build/updater-window.png

  read -r screen_w screen_h < <(identify -format '%w %h\n' "$shot")
  x=$(((screen_w - 766) / 2)); y=$(((screen_h - 400) / 2))
  px=$((x + 264)); py=$((y + 153))
  window_line=$(grep '^window' <<<"$report")
  [ "$(field pos "$window_line")" = "$x,$y" ] || fail "window at $(field pos "$window_line"), expected $x,$y"
  [ "$(field size "$window_line")" = "766x400" ] || fail "window size $(field size "$window_line")"
  panel_line=$(grep '^control' <<<"$report" | head -n1)
  [ "$(field pos "$panel_line")" = "$px,$py" ] || fail "panel at $(field pos "$panel_line"), expected $px,$py"
  grep -q 'class=Button text="X".* focused=1' <<<"$report" || fail "\"X\" does not have the focus"

  # The key colour never reaches the screen.
  if convert "$shot" -format %c histogram:info:- | grep -qi '#0080FF'; then fail "the key colour shows"; fi
  # Outside the panel the window left the screen exactly as it was.
  mask="rectangle $px,$py $((px + 224)),$((py + 76))"
  convert "$work/before.png" -fill magenta -draw "$mask" -crop "766x400+$x+$y" +repage "$work/before-window.png"
  convert "$shot" -fill magenta -draw "$mask" -crop "766x400+$x+$y" +repage "$work/after-window.png"
  changed=$(compare -metric AE "$work/before-window.png" "$work/after-window.png" null: 2>&1 || true)
  [ "$changed" = "0" ] || fail "$changed pixels of the window outside the panel were drawn"
  # The panel is there: its raised bevel starts at its top-left corner, right inside the window.
  [ "$(pixel "$shot" "$px" "$py")" != "$(pixel "$work/before.png" "$px" "$py")" ] || fail "no panel at $px,$py"
  [ "$(pixel "$shot" $((px - 1)) "$py")" = "$(pixel "$work/before.png" $((px - 1)) "$py")" ] ||
    fail "something drawn left of the panel"
  [ "$(pixel "$shot" "$px" "$py")" != "$(pixel "$shot" $((px + 224)) $((py + 76)))" ] ||
    fail "no raised bevel: top-left and bottom-right corners look alike"

  # "X" where it was designed: 12 x 12 at (208, 5) of the panel, over its right edge.
  button_line=$(grep 'class=Button text="X"' <<<"$report")
  [ "$(field pos "$button_line")" = "$((px + 208)),$((py + 5))" ] || fail "\"X\" at $(field pos "$button_line")"
  [ "$(field size "$button_line")" = "12x12" ] || fail "\"X\" is $(field size "$button_line")"
  # The title is drawn whole in its 191 x 25 label at (17, 0) of the panel: its ink ends before the
  # label's right edge, where a wider font is cut off.
  read -r ink_w ink_x < <(convert "$shot" -crop "191x25+$((px + 17))+$py" +repage -threshold 50% -negate -trim \
    -format '%w %X\n' info:)
  ink_x=${ink_x#+}
  echo "title: ink ${ink_w} px wide from x=${ink_x} of the 191-pixel label"
  [ "$ink_w" -gt 100 ] || fail "no title in the label"
  [ $((ink_x + ink_w)) -lt 191 ] || fail "the title reaches the label's right edge: cut off"

  # A person clicks "X".
  IFS=, read -r bx by <<<"$(field pos "$button_line")"
  helper click $((bx + 6)) $((by + 6)) || fail "the click failed"
  code=$(wait_exit_code)
  [ "$code" = "0" ] || fail "exit code $code after \"X\""
  ;;
close-command)
  start "$window_exe"
  helper close "ZuRa Updater" 20000 || fail "no window captioned \"ZuRa Updater\""
  code=$(wait_exit_code)
  [ "$code" = "0" ] || fail "exit code $code after the close command"
  ;;
keyboard)
  start "$window_exe"
  helper find "ZuRa Updater" 20000 >/dev/null || fail "no window captioned \"ZuRa Updater\""
  xwindow=$(timeout 20 xdotool search --sync --onlyvisible --name '^ZuRa Updater$' | head -n1)
  timeout 10 xdotool windowfocus --sync "$xwindow"
  focused() { helper find "ZuRa Updater" 1000 | grep "focused=1" | sed 's/ pos=.*//'; }
  [[ "$(focused)" == *'class=Button text="X"'* ]] || fail "\"X\" has no focus: $(focused)"
  timeout 10 xdotool key Tab
  [[ "$(focused)" == *'class=Edit'* ]] || fail "Tab did not reach the status text: $(focused)"
  # Typing, cutting and pasting change nothing: the text is copied and pasted back at its end,
  # then cut, deleted and typed over.
  status_text() { helper find "ZuRa Updater" 1000 | sed -n 's/^control class=Edit text="\(.*\)" pos=.*/\1/p'; }
  for _ in $(seq 100); do [ "$(status_text)" = "Connecting..." ] && break; sleep 0.05; done
  [ "$(status_text)" = "Connecting..." ] || fail "the status never became \"Connecting...\""
  timeout 10 xdotool key ctrl+Home shift+ctrl+End ctrl+c ctrl+End ctrl+v ctrl+Home shift+End ctrl+x BackSpace Delete
  timeout 10 xdotool type typed
  sleep 0.5
  [ "$(status_text)" = "Connecting..." ] || fail "the keyboard changed the status text: \"$(status_text)\""
  timeout 10 xdotool key Return
  sleep 0.5
  [ -s "$work/exit-code" ] && fail "Enter in the status text ended the updater"
  timeout 10 xdotool key Tab
  [[ "$(focused)" == *'class=Button text="X"'* ]] || fail "Tab did not come back to \"X\": $(focused)"
  timeout 10 xdotool key space
  code=$(wait_exit_code)
  [ "$code" = "0" ] || fail "exit code $code after Space on \"X\""

  rm -f "$work/exit-code"
  start "$window_exe"
  helper find "ZuRa Updater" 20000 >/dev/null || fail "no window captioned \"ZuRa Updater\""
  xwindow=$(timeout 20 xdotool search --sync --onlyvisible --name '^ZuRa Updater$' | head -n1)
  timeout 10 xdotool windowfocus --sync "$xwindow"
  timeout 10 xdotool key Return
  code=$(wait_exit_code)
  [ "$code" = "0" ] || fail "exit code $code after Enter on \"X\""
  ;;
final-status)
  started=$(date +%s%N)
  export ZURA_TEST_STEPS=final-status
  start "$bin/ZuRa.Updater.test-steps.exe"
  helper find "ZuRa Updater" 20000 >/dev/null || fail "no window captioned \"ZuRa Updater\""
  code=$(wait_exit_code)
  [ "$code" = "0" ] || fail "exit code $code after the final status"
  # Connect 500 ms after the show, the pass 500 ms later, the end 1000 ms after the final text.
  elapsed_ms=$((($(date +%s%N) - started) / 1000000))
  [ "$elapsed_ms" -ge 2000 ] || fail "ended after $elapsed_ms ms, before the cycle could have run"
  ;;
close-button-during-a-step)
  export ZURA_TEST_STEPS=endless-connect
  start "$bin/ZuRa.Updater.test-steps.exe"
  for _ in $(seq 100); do
    report=$(helper find "ZuRa Updater" 20000) || fail "no window captioned \"ZuRa Updater\""
    grep -q 'class=Edit text="Connecting..."' <<<"$report" && break
    sleep 0.05
  done
  helper press "ZuRa Updater" X || fail "could not press \"X\""
  box=$(helper find "Unexpected Memory Leak" 20000) || fail "no leak report"
  echo "$box"
  grep -q 'text="An unexpected memory leak has occurred. The unexpected small block leaks are:.*TLinksList x 1' \
    <<<"$box" || fail "the leak report does not name the tick's list"
  helper press "Unexpected Memory Leak" OK || fail "could not dismiss the leak report"
  code=$(wait_exit_code)
  [ "$code" = "0" ] || fail "exit code $code after the leak report"
  ;;
sign-in)
  [ -n "${ZURA_STANDIN_URL:-}" ] || { echo "skipped: no stand-in program (ZURA_STANDIN_URL)"; exit 0; }
  export ZURA_TEST_STEPS=sign-in
  start "$window_exe"
  report=$(helper find "Authorize" 20000) || fail "no window captioned \"Authorize\""
  echo "$report"
  read -r screen_w screen_h < <(import -window root png:- | identify -format '%w %h\n' -)
  window_line=$(grep '^window' <<<"$report")
  [ "$(field size "$window_line")" = "900x600" ] || fail "sign-in window size $(field size "$window_line")"
  [ "$(field pos "$window_line")" = "$(((screen_w - 900) / 2)),$(((screen_h - 600) / 2))" ] ||
    fail "sign-in window at $(field pos "$window_line")"
  grep -q 'class=Button text="Open the browser again"' <<<"$report" || fail "no button to open the browser again"
  helper find "ZuRa Updater" 1000 | grep '^window' | grep -q 'enabled=0' || fail "the updater window takes input"
  close_sign_in_window
  sleep 1.5
  [ -s "$work/exit-code" ] && fail "the updater ended after the sign-in"
  report=$(helper find "ZuRa Updater" 1000) || fail "the updater window is gone"
  grep '^window' <<<"$report" | grep -q 'enabled=1' || fail "the updater window stays disabled"
  grep -q 'class=Edit text="Connecting..."' <<<"$report" || fail "the status is not \"Connecting...\""
  helper press "ZuRa Updater" X || fail "could not press \"X\""
  code=$(wait_exit_code)
  [ "$code" = "0" ] || fail "exit code $code after \"X\""
  ;;
*)
  fail "unknown case $case"
  ;;
esac
echo "passed: $case"
