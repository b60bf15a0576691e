#!/usr/bin/env bash
# update_test.sh WINDOWS_BUILD_DIR CASE
# The product, ZuRa.Updater.exe built for the storage stand-in, on a real program folder under Wine,
# against the stand-in (build/native) on the port it was built for. Boxes are answered by
# zura-ui-helper, which finds them by caption and presses their buttons, as a person would.
#
#   no-update-comma-locale, no-update-point-locale
#                         the installed version equals the package's: "Your app is updated!", the
#                         program is started, the record's "Last Check" is written in the locale's
#                         date format, nothing is moved; under a "," and under a "." locale
#   update                1,20 to 1.25: while the package downloads the program still runs and
#                         nothing is backed up; then it is stopped, the files go to the backup
#                         folder, the staged package (its top folder brought up) moves in, links.txt
#                         keeps the user's lines, the record says 1,25, the new program runs
#   empty-root            nothing on the storage: "Error loading server files.", the program is started
#   sign-in               the service refuses the shipped tokens: the "Authorize" window opens; the
#                         helper closes it, the status stays "Connecting...", "X" ends the updater
#   damaged-package       an entry fails its checksum while it is staged: the failure question is
#                         answered Ignore, which cannot make a signed package whole: the update ends,
#                         the folder is as it was and the program was never stopped
#   unsigned-package      the package is refused from its tail: nothing is downloaded whole, the
#                         folder is untouched, the program was never stopped
#   replayed-package      the vendor's package of 1.21, posted again as "ZuRa program 1.30.zip": refused
#                         from its tail as signed for another release; the record stays 1,20
#   older-backups-yes, older-backups-no
#                         two older backups: asked before anything is read of the package; Yes
#                         deletes both after one question; No asks twice and both end up inside
#                         the new backup folder
#   close-during-download "X" while the package downloads: nothing of the installation was touched
#                         (what had arrived is kept for the next start), and the process ends with
#                         exit code 0, after the leak report for what the tick held
#   close-during-unpacking
#                         "X" a fifth of the way through staging 3,000 files: the installation was
#                         never touched, the program never stopped, exit code 0
#   partial-update        1,20 to 1.25 reading only what changed: a big file the package shares with
#                         the installation is copied from it, one the user edited is read; the
#                         folder ends as a whole download (the stand-in ignoring Range) leaves it,
#                         from a fraction of the bytes
#   partial-fallbacks     ranges whose bytes are changed on their way: the whole package is read
#                         once and the update ends as a whole one would; the package replaced after
#                         the listing: the update is undone, and the next start installs the new one
#   tampered-directory    a central directory that lists an entry the signed manifest does not: the
#                         package is refused from its tail, in one request; nothing is touched
#   resume-download       a whole download cut off by a kill is continued by the next start, reading
#                         only what was not kept; when the package was replaced meanwhile, it is
#                         read again from its first byte
#   updater-in-package    the package's top folder carries a new ZuRa.Updater.exe: the running one
#                         moves into the backup, the new one takes its place, and the next start
#                         runs it
#   killed-during-download
#                         the updater's process is killed while the package trickles in: the
#                         installation was not touched and the program runs; started again, it
#                         updates, and the folder is fully new with the user's links.txt and one
#                         backup
#   two-updaters          a second updater started on the folder while the first downloads: it
#                         ends at once with exit code 0 and touches nothing; the first updates
#   copy-elsewhere        no update, and a copy of the program runs from another folder: it does not
#                         pass for ours, so ours is started, and it keeps running
#   stop-only-ours        our program ignores the close message and is terminated after the wait; a
#                         copy of it in another folder keeps running; the new program starts in
#                         its own folder although the updater was started from elsewhere
set -euo pipefail
build=$1
case=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
native=${ZURA_NATIVE_BUILD:-$root/build/native}

# shellcheck source=scripts/standin-session
source "$root/scripts/standin-session"
# shellcheck source=scripts/update-run
source "$root/scripts/update-run"
update_run_init "$root" "$build" "$native"
storage=$UR_WORK/storage
program=$UR_WORK/program.$case
# Every program folder a case made lies below UR_WORK: whatever still runs from one of them ends here.
trap 'set +e; for dir in "$UR_WORK"/program* "$UR_WORK"/whole* "$UR_WORK"/elsewhere*; do folder_programs_stop "$dir"; done
      standin_stop; update_run_cleanup' EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "status texts seen:" >&2
  updater_statuses >&2 || true
  exit 1
}

# The folder as names and contents, to compare before and after.
snapshot() {
  (cd "$1" && find . -mindepth 1 -not -name 'ZuRa.Updater.inf' | LC_ALL=C sort | while read -r entry; do
    if [ -f "$entry" ]; then echo "$entry $(md5sum <"$entry" | cut -c1-32)"; else echo "$entry/"; fi
  done)
}

expect_exit_0() {
  local code
  code=$(updater_wait_exit "${1:-120}") || fail "the updater did not end"
  [ "$code" = 0 ] || fail "exit code $code"
}

expect_final_status() {
  [ "$(updater_statuses | tail -n1)" = "$1" ] || fail "the last status seen is not \"$1\""
}

program_started_times() {
  [ -f "$(program_marker)" ] || { echo 0; return; }
  grep -c 'ZuRa program.exe' "$(program_marker)"
}

# The program is started elevated, through the shell: it may take a moment to write its mark.
expect_program_started() {
  local times=$1
  for _ in $(seq 100); do [ "$(program_started_times)" -ge "$times" ] && return 0; sleep 0.05; done
  fail "the managed program was started $(program_started_times) times, expected $times"
}

# Waits for a box by caption, checks its text, presses a button.
answer_box() {
  local caption=$1 text=$2 button=$3 box
  box=$(helper find "$caption" 60000) || fail "no box captioned \"$caption\""
  grep -qF "text=\"$text" <<<"$box" || fail "the \"$caption\" box does not say \"$text\": $box"
  helper press "$caption" "$button" >/dev/null || fail "could not press \"$button\""
  helper gone "$caption" 10000 || true
}

# The stand-in's counters of the download endpoint.
standin_bytes() { curl -sS --fail "$ZURA_STANDIN_URL/_standin/bytes?endpoint=/2/files/download"; }
standin_requests() { curl -sS --fail "$ZURA_STANDIN_URL/_standin/count?endpoint=/2/files/download"; }
standin_reset() { curl -sS --fail -X DELETE "$ZURA_STANDIN_URL/_standin/counters" >/dev/null; }
standin_faults() { curl -sS --fail -d "{\"faults\": $1}" "$ZURA_STANDIN_URL/_standin/settings" >/dev/null; }

# The installed files, leaving out the backup folder (its name holds the time) and the record.
installed_files() {
  (cd "$1" && find . -path './Backup.*' -prune -o -type f ! -name ZuRa.Updater.inf -print | LC_ALL=C sort |
    while read -r file; do echo "$file $(md5sum <"$file" | cut -c1-32)"; done)
}

backup_folders() {
  find "$program" -mindepth 1 -maxdepth 1 -name 'Backup.\[v.*' -printf '%f\n' | LC_ALL=C sort
}

# Whether the managed program runs from the folder (Wine names a process by the path it was
# started from, with either kind of separator).
program_runs() {
  pgrep -f -- "$(basename "$1")[/\\\\]ZuRa program\\.exe" >/dev/null
}

# Waits until the updater's window shows a status that begins with the text.
wait_for_status() {
  local text=$1 report=
  for _ in $(seq 300); do
    report=$(helper find "ZuRa Updater" 5000) || fail "the updater window is gone"
    grep -qF "class=Edit text=\"$text" <<<"$report" && return 0
    sleep 0.1
  done
  fail "the status \"$text\" never showed"
}

# shellcheck source=tests/e2e/sign_in_window.sh
source "$root/tests/e2e/sign_in_window.sh"

case $case in
no-update-comma-locale | no-update-point-locale)
  # Wine takes the user's locale from the environment. The first Wine program of a prefix after a
  # change of locale still formats dates with the previous locale's user settings (it brings the
  # prefix's registry up to date for the programs after it), so one runs before the updater.
  if [ "$case" = no-update-comma-locale ]; then export LC_ALL=de_DE.UTF-8; else export LC_ALL=en_US.UTF-8; fi
  helper gone "ZuRa Updater" 0 >/dev/null || true
  package_make "$storage" 1.25
  program_folder_prepare "$program" 1,25
  before=$(snapshot "$program")
  standin_serve "$storage"
  updater_start "$program"
  expect_exit_0
  expect_final_status "Your app is updated!"
  expect_program_started 1
  [ "$(snapshot "$program")" = "$before" ] || fail "the folder changed"
  grep -q '^Installed Version=1,25' "$program/ZuRa.Updater.inf" || fail "the installed version changed"
  last_check=$(sed -n 's/^Last Check=\(.*\)\r$/\1/p' "$program/ZuRa.Updater.inf")
  today_de=$(date +%d.%m.%Y)
  today_en=$(date +%-m/%-d/%Y)
  if [ "$case" = no-update-comma-locale ]; then
    [[ "$last_check" == "$today_de "* ]] || fail "\"Last Check\" is \"$last_check\", not in the German date format"
  else
    [[ "$last_check" == "$today_en "* ]] || fail "\"Last Check\" is \"$last_check\", not in the US date format"
  fi
  ;;
update)
  package_make "$storage" 1.25
  program_folder_prepare "$program" 1,20
  # Blocks 30 ms apart: the watcher reads the window one message at a time, each answered when the
  # updater next processes messages, and a download at full speed gives it too few turns. Range
  # ignored: the whole package is read here, as before there was a manifest to read only what
  # changed (partial-update reads that way).
  standin_serve "$storage" --block-size=16384 --slow-ms=30 --ignore-range
  program_start "$program"
  updater_start "$program"
  wait_for_status "Downloading new files..."
  # The package arrives while the program runs; nothing of the installation has moved yet.
  program_runs "$program" || fail "the program was stopped before the package had arrived"
  [ -z "$(backup_folders)" ] || fail "a backup folder was made before the package had arrived"
  [ ! -e "$program/ZuRa.Updater.journal" ] || fail "the swap began before the package had arrived"
  expect_exit_0
  expect_final_status "Done!"
  updater_statuses | grep -qx 'Downloading new files... | \[ZuRa program 1.25.zip\]' ||
    updater_statuses | grep -qx 'File \[ZuRa program 1.25.zip\] downloaded. Extracting...' ||
    updater_statuses | grep -qx 'New update available, backing up old files...' ||
    fail "no status of the update itself was seen"
  expect_program_started 2
  [ "$(tr -d '\r' <"$program/version.txt")" = 1.25 ] || fail "version.txt is not the package's"
  for name in "ZuRa program.exe" readme.txt data/settings.ini docs/manual.txt; do
    [ -f "$program/$name" ] || fail "$name was not unpacked into the program folder"
  done
  [ -d "$program/data/cache" ] || fail "the empty folder entry was not made"
  [ ! -e "$program/ZuRa program 1.25" ] || fail "the top folder is still there"
  [ ! -e "$program/ZuRa program 1.25.zip" ] || fail "the package file is still there"
  [ ! -e "$program/plugins" ] || fail "an old folder stayed"
  [ -f "$program/unins000.dat" ] || fail "the uninstaller's file moved"
  cmp -s "$program/links.txt" <(printf 'https://zura.example/my-projects\r\nC:\\Users\\Public\\ZuRa\\templates\r\n') ||
    fail "links.txt does not hold the user's lines"
  grep -q '^Installed Version=1,25' "$program/ZuRa.Updater.inf" || fail "the record does not say 1,25"
  grep -q '^Last Update Checked=' "$program/ZuRa.Updater.inf" || fail "the record has no \"Last Update Checked\""
  mapfile -t backups < <(backup_folders)
  [ ${#backups[@]} = 1 ] || fail "${#backups[@]} backup folders"
  [[ "${backups[0]}" =~ ^Backup\.\[v\.1,25\]\.[0-9]{2}\.[0-9]{2}\.[0-9]{2}\ [0-9]{2}\.[0-9]{2}\.[0-9]{2}$ ]] ||
    fail "the backup folder is named \"${backups[0]}\""
  backup=$program/${backups[0]}
  [ -f "$backup/plugins/old-plugin.txt" ] && [ -f "$backup/ZuRa program.exe" ] || fail "the old files are not in the backup"
  grep -q '^Installed Version=1,20' "$backup/ZuRa.Updater.inf" || fail "the old record is not in the backup"
  ;;
empty-root)
  mkdir -p "$storage"
  program_folder_prepare "$program" 1,20
  before=$(snapshot "$program")
  standin_serve "$storage" --empty-root
  updater_start "$program"
  expect_exit_0
  expect_final_status "Error loading server files."
  expect_program_started 1
  [ "$(snapshot "$program")" = "$before" ] || fail "the folder changed"
  ;;
sign-in)
  package_make "$storage" 1.25
  program_folder_prepare "$program" 1,20
  standin_serve "$storage" --reject-tokens
  updater_start "$program"
  report=$(helper find "Authorize" 60000) || fail "no window captioned \"Authorize\""
  helper find "ZuRa Updater" 1000 | grep '^window' | grep -q 'enabled=0' || fail "the updater window takes input"
  close_sign_in_window
  sleep 1.5
  [ -s "$UR_WORK/exit-code" ] && fail "the updater ended after the sign-in"
  report=$(helper find "ZuRa Updater" 5000) || fail "the updater window is gone"
  grep -q 'class=Edit text="Connecting..."' <<<"$report" || fail "the status is not \"Connecting...\""
  helper press "ZuRa Updater" X >/dev/null || fail "could not press \"X\""
  expect_exit_0 30
  [ -z "$(backup_folders)" ] || fail "a backup folder was made"
  ;;
damaged-package | unsigned-package | replayed-package)
  # A megabyte that does not compress: the package is far larger than its tail, so a package
  # refused from its tail shows in the bytes read.
  head -c 1000000 /dev/urandom >"$UR_WORK/big.bin"
  case $case in
  damaged-package) package_make "$storage" 1.25 --damaged --add "$UR_WORK/big.bin=data/big.bin" ;;
  unsigned-package) package_make "$storage" 1.25 --unsigned --add "$UR_WORK/big.bin=data/big.bin" ;;
  replayed-package)
    package_make "$storage" 1.21 --add "$UR_WORK/big.bin=data/big.bin"
    mv "$storage/ZuRa program 1.21.zip" "$storage/ZuRa program 1.30.zip"
    ;;
  esac
  program_folder_prepare "$program" 1,20
  before=$(snapshot "$program")
  record_before=$(cat "$program/ZuRa.Updater.inf")
  standin_serve "$storage"
  program_start "$program"
  updater_start "$program"
  size=$(stat -c %s "$storage"/*.zip)
  if [ "$case" = damaged-package ]; then
    answer_box Zura "Invalid size or check sum of file or unsupported compression format - Native error: 00008. File processing error, possibly disk is full" Ignore
  elif [ "$case" = unsigned-package ]; then
    answer_box Zura "The update package is not signed by the vendor." OK
  else
    answer_box Zura "The update package was signed for another release." OK
  fi
  expect_exit_0
  expect_final_status "Error loading server files."
  # Started once, by the user: never stopped, so never started again.
  sleep 1
  [ "$(program_started_times)" = 1 ] || fail "the program was started $(program_started_times) times"
  program_runs "$program" || fail "the program does not run"
  if [ "$case" != damaged-package ]; then
    [ "$(standin_bytes)" -lt "$size" ] || fail "the refused package was downloaded whole: $(standin_bytes) of $size bytes"
  fi
  [ "$(snapshot "$program")" = "$before" ] || fail "the folder is not as it was: $(diff <(echo "$before") <(snapshot "$program"))"
  [[ "$(cat "$program/ZuRa.Updater.inf")" == "${record_before%%Installed Version=1,20*}Installed Version=1,20"* ]] ||
    fail "the record changed its version"
  [ -z "$(backup_folders)" ] || fail "the backup folder stayed: $(backup_folders)"
  ;;
older-backups-yes | older-backups-no)
  package_make "$storage" 1.25
  program_folder_prepare "$program" 1,20
  mkdir -p "$program/Backup.[v.1,10].01.06.26 10.00.00" "$program/Backup.[v.1,15].01.09.26 10.00.00"
  echo old >"$program/Backup.[v.1,10].01.06.26 10.00.00/readme.txt"
  echo old >"$program/Backup.[v.1,15].01.09.26 10.00.00/readme.txt"
  standin_serve "$storage"
  updater_start "$program"
  helper find Confirm 60000 >/dev/null || fail "no question on the older backups"
  [ "$(standin_requests)" = 0 ] || fail "the package was read before the question on older backups"
  if [ "$case" = older-backups-yes ]; then
    answer_box Confirm "Older backup detected:" Yes
    expect_exit_0
    updater_statuses >/dev/null
    [ "$(backup_folders | grep -c '^Backup.\[v.1,25\]')" = 1 ] || fail "no new backup folder"
    backup_folders | grep -q '1,10\|1,15' && fail "an older backup was kept"
    find "$program" -path '*Backup.\[v.1,1[05]\]*' | grep -q . && fail "an older backup is still somewhere"
  else
    answer_box Confirm "Older backup detected:" No
    answer_box Confirm "Older backup detected:" No
    expect_exit_0
    new=$program/$(backup_folders | grep '^Backup.\[v.1,25\]')
    [ -f "$new/Backup.[v.1,10].01.06.26 10.00.00/readme.txt" ] && [ -f "$new/Backup.[v.1,15].01.09.26 10.00.00/readme.txt" ] ||
      fail "the kept older backups are not inside the new backup folder"
  fi
  expect_final_status "Done!"
  ;;
copy-elsewhere)
  package_make "$storage" 1.25
  program_folder_prepare "$program" 1,25
  elsewhere=$UR_WORK/elsewhere.$case
  mkdir -p "$elsewhere"
  cp "$program/ZuRa program.exe" "$elsewhere/ZuRa program.exe"
  standin_serve "$storage"
  program_start "$elsewhere"
  updater_start "$program"
  expect_exit_0
  expect_final_status "Your app is updated!"
  expect_program_started 2
  tail -n1 "$(program_marker)" | grep -qF "$(windows_path "$program")\\ZuRa program.exe" ||
    fail "the program started last is not ours: $(tail -n1 "$(program_marker)")"
  pgrep -f -- "$(basename "$elsewhere")/ZuRa program\\.exe" >/dev/null || fail "the copy in another folder does not run"
  pkill -f -- "$(basename "$elsewhere")/ZuRa program\\.exe" || true
  ;;
stop-only-ours)
  package_make "$storage" 1.25
  program_folder_prepare "$program" 1,20
  elsewhere=$UR_WORK/elsewhere.$case
  mkdir -p "$elsewhere"
  cp "$program/ZuRa program.exe" "$elsewhere/ZuRa program.exe"
  standin_serve "$storage"
  program_start "$elsewhere"
  ZURA_PROGRAM_IGNORE_CLOSE=1 program_start "$program"
  expect_program_started 2
  export ZURA_PROGRAM_FOLDER_MARKER
  ZURA_PROGRAM_FOLDER_MARKER=$(windows_path "$UR_WORK/program-folder.txt")
  # Started from another folder, as a shortcut or a scheduled task would.
  pushd / >/dev/null
  updater_start "$program"
  popd >/dev/null
  expect_exit_0
  expect_final_status "Done!"
  expect_program_started 3
  [ "$(tr -d '\r' <"$program/version.txt")" = 1.25 ] || fail "version.txt is not the package's"
  # Wine names a process by the path it was started from: the Unix one from here, the Windows one
  # from the updater. The wrapper that started one from here is not the program.
  running() { pgrep -fa -- "$(basename "$1")[/\\\\]ZuRa program\\.exe" | grep -vc '^[0-9]* bash ' || true; }
  [ "$(running "$elsewhere")" = 1 ] || fail "the copy in another folder does not run"
  [ "$(running "$program")" = 1 ] || fail "$(running "$program") programs run in the program folder, not only the new one"
  [ "$(tail -n1 "$UR_WORK/program-folder.txt" | tr -d '\r')" = "$(windows_path "$program")" ] ||
    fail "the program started in \"$(tail -n1 "$UR_WORK/program-folder.txt")\""
  pkill -f -- "$(basename "$elsewhere")/ZuRa program\\.exe" || true
  ;;
close-during-download)
  package_make "$storage" 1.25
  program_folder_prepare "$program" 1,20
  before=$(snapshot "$program")
  # Blocks of 4 KiB, 100 ms apart: the download takes about 20 s. The helper reads the window's
  # controls one message at a time, each answered when the updater next processes messages, which
  # it does at most once per block here: it needs many blocks to see the status and press "X".
  # The whole package, so the download lasts (reading only what changed is over in a moment).
  standin_serve "$storage" --block-size=4096 --slow-ms=100 --ignore-range
  updater_start "$program"
  wait_for_status "Downloading new files..."
  helper press "ZuRa Updater" X >/dev/null || fail "could not press \"X\""
  # The update is undone, then the process ends in the middle of the tick, which still holds its
  # lists: the run time's leak report says so before the end.
  answer_box "Unexpected Memory Leak" "An unexpected memory leak has occurred." OK
  expect_exit_0 10
  # What had arrived is kept for the next start to continue, beside the old installation.
  [ -f "$program/ZuRa.Updater.download" ] || fail "the download was not kept for the next start"
  after=$(snapshot "$program" | grep -v '^\./ZuRa\.Updater\.download')
  [ "$after" = "$before" ] || fail "the folder was not put back: $(diff <(echo "$before") <(echo "$after"))"
  [ -z "$(backup_folders)" ] || fail "the backup folder stayed: $(backup_folders)"
  ;;
close-during-unpacking)
  package_make "$storage" 1.25 --filler 3000
  program_folder_prepare "$program" 1,20
  before=$(snapshot "$program")
  standin_serve "$storage"
  program_start "$program"
  updater_start "$program"
  filler="$program/ZuRa.Updater.staging/ZuRa program 1.25/filler"
  for _ in $(seq 1200); do
    [ "$(find "$filler" -name '*.txt' 2>/dev/null | wc -l)" -ge 600 ] && break
    sleep 0.05
  done
  [ "$(find "$filler" -name '*.txt' 2>/dev/null | wc -l)" -ge 600 ] || fail "the unpacking never got a fifth of the way"
  [ "$(find "$filler" -name '*.txt' | wc -l)" -lt 3000 ] || fail "the unpacking was over before \"X\""
  helper press "ZuRa Updater" X >/dev/null || fail "could not press \"X\""
  answer_box "Unexpected Memory Leak" "An unexpected memory leak has occurred." OK
  expect_exit_0 60
  # What was staged is left for the next start to remove; the installation itself is as it was.
  after=$(snapshot "$program" | grep -v '^\./ZuRa\.Updater\.\(staging\|package\|download\)')
  [ "$after" = "$before" ] || fail "the installation was touched: $(diff <(echo "$before") <(echo "$after"))"
  [ -z "$(backup_folders)" ] || fail "a backup folder was made: $(backup_folders)"
  # Started by the user, and never stopped.
  [ "$(program_started_times)" = 1 ] || fail "the program was started $(program_started_times) times"
  program_runs "$program" || fail "the program does not run"
  ;;
updater-in-package)
  old_updater=$UR_WORK/old-updater.exe
  new_updater=$UR_WORK/new-updater.exe
  cp "$UR_BUILD/bin/for-standin/ZuRa.Updater.exe" "$old_updater"
  # A newer build: the same program with bytes after its last section, which Windows does not load.
  cp "$old_updater" "$new_updater"
  printf 'a newer build of the updater\r\n' >>"$new_updater"
  package_make "$storage" 1.25 --add "$new_updater=ZuRa.Updater.exe"
  program_folder_prepare "$program" 1,20
  standin_serve "$storage"
  updater_start "$program"
  expect_exit_0
  expect_final_status "Done!"
  cmp -s "$program/ZuRa.Updater.exe" "$new_updater" || fail "the updater was not replaced by the package's"
  [ ! -e "$program/ZuRa program 1.25" ] || fail "the top folder is still there"
  mapfile -t backups < <(backup_folders)
  [ ${#backups[@]} = 1 ] || fail "${#backups[@]} backup folders"
  cmp -s "$program/${backups[0]}/ZuRa.Updater.exe" "$old_updater" || fail "the old updater is not in the backup"
  [ ! -e "$program/ZuRa.Updater.journal" ] || fail "the journal is still there"
  # The next start runs the new updater: Wine names the process by the file it runs, which is now
  # the new one, and it finds nothing newer.
  updater_start "$program"
  for _ in $(seq 200); do pgrep -f -x -- "$program/ZuRa\\.Updater\\.exe" >/dev/null && break; sleep 0.05; done
  updater_pid=$(pgrep -f -x -- "$program/ZuRa\\.Updater\\.exe" | head -n1)
  [ -n "$updater_pid" ] || fail "the new updater's process was not found"
  grep -q "$(basename "$program")/ZuRa.Updater.exe" "/proc/$updater_pid/maps" 2>/dev/null ||
    ls -l "/proc/$updater_pid/fd" 2>/dev/null | grep -q "$(basename "$program")/ZuRa.Updater.exe" ||
    fail "the running updater is not the folder's file"
  expect_exit_0
  expect_final_status "Your app is updated!"
  cmp -s "$program/ZuRa.Updater.exe" "$new_updater" || fail "the new updater changed"
  ;;
partial-update | partial-fallbacks | tampered-directory)
  # A file the package shares with every installation, big enough to be worth not reading again.
  head -c 2000000 /dev/urandom >"$UR_WORK/shared.bin"
  if [ "$case" = tampered-directory ]; then
    package_make "$storage" 1.25 --add "$UR_WORK/shared.bin=data/shared.bin" --tampered-directory
  else
    package_make "$storage" 1.25 --add "$UR_WORK/shared.bin=data/shared.bin"
  fi
  size=$(stat -c %s "$storage/ZuRa program 1.25.zip")
  prepare() {
    program_folder_prepare "$1" 1,20
    mkdir -p "$1/data" "$1/docs"
    cp "$UR_WORK/shared.bin" "$1/data/shared.bin"
    # The manual the package ships, as the user annotated it: read from the storage, not kept.
    printf 'How to use ZuRa program.\r\n%.0s' $(seq 200) >"$1/docs/manual.txt"
    printf 'my own notes\r\n' >>"$1/docs/manual.txt"
  }
  standin_serve "$storage"
  whole=$UR_WORK/whole.$case
  prepare "$whole"
  prepare "$program"
  before=$(snapshot "$program")
  if [ "$case" != tampered-directory ]; then
    standin_faults '{"ignore_range": true}'
    updater_start "$whole"
    expect_exit_0
    expect_final_status "Done!"
    standin_faults '{"ignore_range": false}'
  fi
  standin_reset
  case $case in
  partial-update)
    updater_start "$program"
    expect_exit_0
    expect_final_status "Done!"
    [ "$(installed_files "$program")" = "$(installed_files "$whole")" ] ||
      fail "the folder is not as a whole download leaves it: $(diff <(installed_files "$whole") <(installed_files "$program"))"
    read_bytes=$(standin_bytes)
    [ "$read_bytes" -lt $((size / 2)) ] || fail "$read_bytes of the package's $size bytes were read"
    [ "$(standin_requests)" -le 4 ] || fail "$(standin_requests) download requests"
    grep -q 'my own notes' "$program/docs/manual.txt" && fail "the user's edited manual was kept"
    ;;
  partial-fallbacks)
    standin_faults '{"corrupt_ranges": true}'
    updater_start "$program"
    expect_exit_0
    expect_final_status "Done!"
    standin_faults '{"corrupt_ranges": false}'
    [ "$(installed_files "$program")" = "$(installed_files "$whole")" ] ||
      fail "after the fallback the folder is not as a whole download leaves it"
    [ "$(standin_bytes)" -ge "$size" ] || fail "the whole package was not read after the bad ranges"
    [ "$(standin_requests)" -le 4 ] || fail "$(standin_requests) download requests: more than one fallback"
    # The package replaced right after its first download request, as by a vendor who uploads again.
    replaced=$UR_WORK/program.replaced
    prepare "$replaced"
    replaced_before=$(snapshot "$replaced")
    standin_faults '{"change_revision_after": 1}'
    updater_start "$replaced"
    # The helper reports a quotation mark in a box's text as \".
    answer_box Zura 'Download of \"ZuRa program 1.25.zip\" failed: the item was replaced on the service after it was listed' OK
    expect_exit_0
    expect_final_status "Error loading server files."
    standin_faults '{"change_revision_after": 0}'
    [ "$(snapshot "$replaced")" = "$replaced_before" ] || fail "the folder was not put back after the replaced package"
    # The vendor's upload is whole again (the appended byte taken off); the next start installs it.
    truncate -s "$size" "$storage/ZuRa program 1.25.zip"
    updater_start "$replaced"
    expect_exit_0
    expect_final_status "Done!"
    ;;
  tampered-directory)
    program_start "$program"
    updater_start "$program"
    answer_box Zura "The update package does not match its signature." OK
    expect_exit_0
    expect_final_status "Error loading server files."
    [ "$(snapshot "$program")" = "$before" ] || fail "the folder was not put back: $(diff <(echo "$before") <(snapshot "$program"))"
    # Refused from the tail alone: one request, and the program was never stopped.
    [ "$(standin_requests)" = 1 ] || fail "$(standin_requests) download requests"
    program_runs "$program" || fail "the program does not run"
    ;;
  esac
  ;;
resume-download)
  # 12 MB that do not compress: three whole blocks of the service's 4 MiB, and more.
  head -c 12000000 /dev/urandom >"$UR_WORK/big.bin"
  package_make "$storage" 1.25 --add "$UR_WORK/big.bin=data/big.bin"
  size=$(stat -c %s "$storage/ZuRa program 1.25.zip")
  for replaced in no yes; do
    dir=$UR_WORK/program.resume-$replaced
    program_folder_prepare "$dir" 1,20
    standin_serve "$storage" --block-size=65536 --slow-ms=20
    updater_start "$dir"
    for _ in $(seq 1200); do
      [ "$(stat -c %s "$dir/ZuRa.Updater.download" 2>/dev/null || echo 0)" -ge 9000000 ] && break
      sleep 0.05
    done
    [ "$(stat -c %s "$dir/ZuRa.Updater.download" 2>/dev/null || echo 0)" -ge 9000000 ] || fail "the download never got that far"
    updater_pid=$(pgrep -f -x -- "$dir/ZuRa\\.Updater\\.exe" | head -n1)
    [ -n "$updater_pid" ] || fail "the updater's process was not found"
    kill -KILL "$updater_pid"
    for _ in $(seq 200); do kill -0 "$updater_pid" 2>/dev/null || break; sleep 0.05; done
    standin_stop
    if [ "$replaced" = yes ]; then
      head -c 12000000 /dev/urandom >"$UR_WORK/big.bin"
      package_make "$storage" 1.25 --add "$UR_WORK/big.bin=data/big.bin"
      size=$(stat -c %s "$storage/ZuRa program 1.25.zip")
    fi
    standin_serve "$storage"
    updater_start "$dir"
    expect_exit_0
    expect_final_status "Done!"
    cmp -s "$dir/data/big.bin" "$UR_WORK/big.bin" || fail "the big file is not the package's"
    read_again=$(standin_bytes)
    if [ "$replaced" = no ]; then
      # At least the 8 MiB of two whole blocks were kept and not read again; the tail (256 KiB) is
      # read first, on its own, to check the package before anything else of it.
      [ "$read_again" -le $((size - 8388608 + 262144)) ] || fail "$read_again of $size bytes were read again"
    else
      [ "$read_again" -ge "$size" ] || fail "only $read_again of the replaced package's $size bytes were read"
    fi
    [ ! -e "$dir/ZuRa.Updater.download" ] || fail "the kept download outlived the update"
    standin_stop
  done
  ;;
killed-during-download)
  package_make "$storage" 1.25
  program_folder_prepare "$program" 1,20
  # The whole package, so the download lasts (reading only what changed is over in a moment).
  standin_serve "$storage" --block-size=16384 --slow-ms=200 --ignore-range
  program_start "$program"
  updater_start "$program"
  wait_for_status "Downloading new files..."
  # No "X", no unwinding: the process is gone as after a crash or a power cut.
  # Wine shows the program's process under the executable's own path.
  updater_pid=$(pgrep -f -x -- "$program/ZuRa\\.Updater\\.exe" | head -n1)
  [ -n "$updater_pid" ] || fail "the updater's process was not found"
  kill -KILL "$updater_pid"
  # (Its starter ends without writing an exit code: the script runs with errexit.)
  for _ in $(seq 200); do kill -0 "$updater_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$updater_pid" 2>/dev/null && fail "the killed updater did not end"
  # The package was still arriving: nothing of the installation had moved, and the program runs.
  [ ! -e "$program/ZuRa.Updater.journal" ] || fail "the cut-off update had begun its swap"
  [ -z "$(backup_folders)" ] || fail "the cut-off update had made a backup folder"
  [ -f "$program/ZuRa program.exe" ] || fail "the program is not in its folder"
  program_runs "$program" || fail "the program does not run"

  standin_stop
  standin_serve "$storage"
  updater_start "$program"
  expect_exit_0
  expect_final_status "Done!"
  [ "$(tr -d '\r' <"$program/version.txt")" = 1.25 ] || fail "version.txt is not the package's"
  [ ! -e "$program/plugins" ] || fail "an old folder stayed"
  [ ! -e "$program/ZuRa.Updater.journal" ] || fail "the journal is still there"
  cmp -s "$program/links.txt" <(printf 'https://zura.example/my-projects\r\nC:\\Users\\Public\\ZuRa\\templates\r\n') ||
    fail "links.txt does not hold the user's lines"
  grep -q '^Installed Version=1,25' "$program/ZuRa.Updater.inf" || fail "the record does not say 1,25"
  mapfile -t backups < <(backup_folders)
  [ ${#backups[@]} = 1 ] || fail "${#backups[@]} backup folders: ${backups[*]}"
  backup=$program/${backups[0]}
  [ -f "$backup/plugins/old-plugin.txt" ] && [ -f "$backup/ZuRa program.exe" ] || fail "the old files are not in the backup"
  grep -q '^Installed Version=1,20' "$backup/ZuRa.Updater.inf" || fail "the old record is not in the backup"
  # Started by the user, and again after the update.
  expect_program_started 2
  ;;
two-updaters)
  package_make "$storage" 1.25
  program_folder_prepare "$program" 1,20
  # A download of several seconds keeps the first one busy while the second starts, 0.2 s after
  # the first one's window shows the download.
  standin_serve "$storage" --block-size=4096 --slow-ms=200
  updater_start "$program"
  for _ in $(seq 300); do
    helper find "ZuRa Updater" 5000 | grep -q 'class=Edit text="Downloading new files...' && break
    sleep 0.1
  done
  sleep 0.2
  (
    timeout 60 "$root/scripts/wine-run" "$WINEPREFIX" "$program/ZuRa.Updater.exe"
    echo $? >"$UR_WORK/second-exit-code"
  ) &
  for _ in $(seq 600); do [ -s "$UR_WORK/second-exit-code" ] && break; sleep 0.05; done
  [ "$(cat "$UR_WORK/second-exit-code" 2>/dev/null)" = 0 ] || fail "the second updater did not end with exit code 0"
  [ -s "$UR_WORK/exit-code" ] && fail "the first updater ended before the second"
  expect_exit_0
  grep -q '^Installed Version=1,25' "$program/ZuRa.Updater.inf" || fail "the record does not say 1,25"
  [ "$(tr -d '\r' <"$program/version.txt")" = 1.25 ] || fail "version.txt is not the package's"
  [ "$(backup_folders | wc -l)" = 1 ] || fail "$(backup_folders | wc -l) backup folders"
  expect_program_started 1
  sleep 1
  [ "$(program_started_times)" = 1 ] || fail "the program was started $(program_started_times) times"
  ;;
*)
  fail "unknown case $case"
  ;;
esac
echo "passed: $case"
