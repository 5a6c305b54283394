#!/usr/bin/env bash
# The setup program end to end, in the test run's Wine prefix:
#   1. silent install: every file of the program folder, the uninstaller, the
#      Start-menu shortcut and the entry in the list of installed programs;
#   2. the installed program starts from the shortcut and shows its window;
#   3. a second silent install closes the running program before it replaces
#      its files; one that will not close makes the silent install fail
#      within its bounded wait, with nothing replaced;
#   4. a silent uninstall while the program runs closes it and removes the
#      files, the folder, the shortcut, the Run value (which the closing
#      program writes) and the entry, and keeps the settings;
#   5. a silent uninstall with /REMOVESETTINGS also removes the settings, and
#      removes what the program made in its folder, but leaves the user's own
#      files in the program folder where they are;
#   6. an install into a chosen folder (/D=, spaces and all) lands there only;
#   7. the uninstaller's pages: the settings question, answered Yes, removes
#      the settings;
#   7b. DLLs planted beside the setup program under system names are not loaded;
# and at the end the current user's registry and profile folder are as before.
#
# Environment (set by ctest): KX_MAKENSIS, KX_DIST (program folder), KX_PROBE
# (InstallProbe.exe), KX_PLANTED (a DLL that marks its own loading), KX_WORK
# (scratch folder); WINEPREFIX of the test run.
# KX_INSTALLER names a ready setup program, made from KX_DIST, to test instead
# of building one.
# Exit code 77: skipped (no makensis).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$repo/tests/support/own-children.sh"

say() { echo "-- $*"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [ -z "${KX_INSTALLER:-}" ]; then
  # CMake passes "KX_MAKENSIS-NOTFOUND" when it found none.
  if [ -z "${KX_MAKENSIS:-}" ] || [ ! -x "$KX_MAKENSIS" ]; then
    echo "SKIPPED: makensis not found; install the Debian package nsis (tools/setup.sh) and configure again"
    exit 77
  fi
fi
[ -n "${WINEPREFIX:-}" ] || fail "WINEPREFIX is not set: run the tests inside tools/winenv.sh's throwaway prefix"
for v in KX_DIST KX_PROBE KX_PLANTED KX_WORK; do [ -n "${!v:-}" ] || fail "$v is not set (run through ctest)"; done
[ -f "$KX_DIST/Kestralix.exe" ] || fail "$KX_DIST/Kestralix.exe is missing: build the program first"
[ -f "$KX_PROBE" ] || fail "$KX_PROBE is missing: build the InstallProbe target"

work=$KX_WORK
rm -rf "$work"
mkdir -p "$work"

setup=${KX_INSTALLER:-$work/Kestralix-Free-4.70-setup.exe}
if [ -z "${KX_INSTALLER:-}" ]; then
  MAKENSIS=$KX_MAKENSIS "$repo/installer/build-installer.sh" "$KX_DIST" "$setup" >"$work/makensis.log" 2>&1 ||
    { cat "$work/makensis.log" >&2; fail "the setup program did not build"; }
fi
[ -f "$setup" ] || fail "no setup program at $setup"

probe() { wine "$KX_PROBE" "$@"; }
unix_path() { winepath -u "$1" 2>/dev/null; }
reg_exists() { wine reg query "$1" ${2:+/v "$2"} >/dev/null 2>&1; }
# Prints the data of a REG_SZ value.
reg_string() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^    $2    REG_[A-Z_]*    //p"
}

folders=$(probe folders | tr -d '\r')
local_win=$(sed -n 's/^LocalAppData=//p' <<<"$folders")
programs_win=$(sed -n 's/^Programs=//p' <<<"$folders")
if [ -z "$local_win" ] || [ -z "$programs_win" ]; then fail "the user's folders are unknown: $folders"; fi
instdir_win="$local_win\\Programs\\Kestralix Free"
instdir=$(unix_path "$instdir_win")
shortcut_win="$programs_win\\Kestralix Free.lnk"
shortcut=$(unix_path "$shortcut_win")
profile=$(unix_path "$(sed -n 's/^Profile=//p' <<<"$folders")")
[ -d "$profile" ] || fail "the user's profile folder is unknown: $folders"
temp=$(unix_path "$(sed -n 's/^Temp=//p' <<<"$folders")")
[ -d "$temp" ] || fail "the temporary folder is unknown: $folders"

uninst_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KestralixFree'
settings_key='HKCU\Software\KestralixFree'
run_key='HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'
run_value=KestralixEX

# An installation of the user's own is never touched: this test needs a prefix
# without one.
[ ! -e "$instdir" ] || fail "$instdir exists already; run in a fresh prefix"
! reg_exists "$uninst_key" || fail "$uninst_key exists already; run in a fresh prefix"

# What the test changes and puts back at the end: the settings and the Run
# value (other tests may have left them), programs it started, the user's
# stand-in files, and whatever a failed step left installed.
started_pids=()
custom_parent="$local_win\\kx installer test"
cleanup() {
  local status=$?
  set +e
  probe close-all >/dev/null 2>&1
  for p in "${started_pids[@]}"; do kx_stop_own_child "$p"; done
  rm -rf "$instdir" "$(unix_path "$custom_parent")" "$profile/AppData/Local/Programs/Other Tool"
  rm -f "$shortcut" "$(unix_path "$programs_win\\Other Tool.lnk")"
  wine reg delete "$uninst_key" /f >/dev/null 2>&1
  wine reg delete 'HKCU\Software\KestralixFreeTools' /f >/dev/null 2>&1
  wine reg delete "$run_key" /v OtherTool /f >/dev/null 2>&1
  wine reg delete "$settings_key" /f >/dev/null 2>&1
  [ -f "$work/settings.reg" ] && wine reg import "$(winepath -w "$work/settings.reg")" >/dev/null 2>&1
  wine reg delete "$run_key" /v "$run_value" /f >/dev/null 2>&1
  [ -f "$work/run.reg" ] && wine reg import "$(winepath -w "$work/run.reg")" >/dev/null 2>&1
  exit $status
}
trap cleanup EXIT

if reg_exists "$settings_key"; then
  wine reg export "$settings_key" "$(winepath -w "$work/settings.reg")" /y >/dev/null 2>&1 || fail "cannot save $settings_key"
  wine reg delete "$settings_key" /f >/dev/null 2>&1
fi
if reg_exists "$run_key" "$run_value"; then
  wine reg export "$run_key" "$(winepath -w "$work/run.reg")" /y >/dev/null 2>&1 || fail "cannot save the Run key"
  wine reg delete "$run_key" /v "$run_value" /f >/dev/null 2>&1
fi

# Things of the user's that look like ours and must survive every uninstall.
mkdir -p "$profile/AppData/Local/Programs/Other Tool"
echo "keep me" >"$profile/AppData/Local/Programs/Other Tool/keep.txt"
echo "not a real shortcut" >"$(unix_path "$programs_win\\Other Tool.lnk")"
wine reg add 'HKCU\Software\KestralixFreeTools' /v Keep /t REG_SZ /d yes /f >/dev/null
wine reg add "$run_key" /v OtherTool /t REG_SZ /d 'C:\Other\Tool.exe' /f >/dev/null

# The registry as one sorted line per key and value. Left out: Software\Wine,
# where Wine itself keeps the session's display parameters once a program
# with windows has run, and Console, the system's console settings, which Wine
# writes the first time a console program runs (the uninstaller's removal of
# the weekly task); Windows has them from the start.
# A key removed while the probe walks the tree (the uninstaller's copy may
# still be finishing) fails one walk: it is taken again, and a snapshot that
# cannot be taken says so instead of ending the script without a word.
registry_snapshot() {
  local try
  for try in 1 2 3; do
    if probe snapshot | tr -d '\r' | grep -v -E $'^[KV] (Software\\\\Wine|Console)(\\\\|\t|$)' >"$1" && [ -s "$1" ]; then
      return 0
    fi
    sleep 1
  done
  fail "no registry snapshot could be taken"
}
# The files of the user's profile with their sizes. The temporary folder is
# left out: the uninstaller runs from a copy of itself there, which stays.
profile_snapshot() {
  (cd "$profile" && find . -path "./${temp#"$profile"/}" -prune -o -type f -printf 'f %s %P\n' -o -printf '%y %P\n' |
    LC_ALL=C sort) >"$1"
}
registry_snapshot "$work/reg0.txt"
profile_snapshot "$work/files0.txt"

check_installed() {  # install folder (Windows form)
  local dir_win=$1 dir
  dir=$(unix_path "$dir_win")
  while IFS= read -r rel; do
    cmp -s "$KX_DIST/$rel" "$dir/$rel" || fail "installed $rel differs from the program folder's (or is missing)"
  done < <(cd "$KX_DIST" && find . -type f -printf '%P\n')
  [ -f "$dir/uninstall.exe" ] || fail "no uninstaller in $dir"
  [ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
  local link target
  link=$(probe shortcut "$shortcut_win" | tr -d '\r')
  target=$(sed -n 's/^target=//p' <<<"$link")
  [ "${target,,}" = "${dir_win,,}\\kestralix.exe" ] || fail "the shortcut points at '$target', not at $dir_win\\Kestralix.exe"

  local name value expected
  while IFS='|' read -r name expected; do
    value=$(reg_string "$uninst_key" "$name")
    [ "$value" = "$expected" ] || fail "uninstall entry $name is '$value', expected '$expected'"
  done <<EOF
DisplayName|Kestralix Free
DisplayVersion|4.70
Publisher|Kestralix Software
DisplayIcon|$dir_win\\Kestralix.exe,0
InstallLocation|$dir_win
UninstallString|"$dir_win\\uninstall.exe"
QuietUninstallString|"$dir_win\\uninstall.exe" /S
NoModify|0x1
NoRepair|0x1
EOF
  # EstimatedSize is in KB: within a few KB of what the folder holds.
  local size_kb actual_kb
  size_kb=$(($(reg_string "$uninst_key" EstimatedSize)))
  actual_kb=$(find "$dir" -type f -printf '%s\n' | awk '{ s += $1 } END { print int(s / 1024) }')
  ((size_kb >= actual_kb - 8 && size_kb <= actual_kb + 8)) ||
    fail "EstimatedSize is $size_kb KB, the folder holds $actual_kb KB"
}

# Starts a program in the background and returns (in pid) the Windows process
# id of the window of class "KestralixEx" once it shows, checking that it is
# the installed program.
start_program() {  # how ("shortcut" or "exe"), install folder (Windows form)
  if [ "$1" = shortcut ]; then
    wine start "$shortcut_win" >/dev/null 2>&1 &
  else
    wine "$(unix_path "$2")/Kestralix.exe" >/dev/null 2>&1 &
  fi
  started_pids+=($!)
  local found image title
  found=$(probe find-window 30000 | tr -d '\r') || fail "no window of class KestralixEx appeared"
  pid=$(sed -n 's/^pid=//p' <<<"$found")
  image=$(sed -n 's/^image=//p' <<<"$found")
  title=$(sed -n 's/^title=//p' <<<"$found")
  [ "${image,,}" = "${2,,}\\kestralix.exe" ] || fail "the window belongs to '$image', not to the installed program"
  [ "$title" = "Kestralix Free 4.70" ] || fail "main window title is '$title'"
}

# The uninstaller hands over to a copy of itself and returns at once; the
# entry in the list of installed programs is the last thing the copy removes.
uninstall() {  # install folder (Windows form), extra switches
  local dir
  dir=$(unix_path "$1")
  shift
  wine "$dir/uninstall.exe" /S "$@" || fail "the uninstaller failed to start"
  wait_uninstalled
}
wait_uninstalled() {
  local waited=0
  while reg_exists "$uninst_key"; do
    ((waited < 600)) || fail "the uninstaller did not finish within 60 s"
    sleep 0.1
    waited=$((waited + 1))
  done
  sleep 0.5  # let the copy end
}

check_gone() {  # install folder (Windows form)
  [ ! -e "$(unix_path "$1")" ] || fail "$1 is still there: $(find "$(unix_path "$1")")"
  [ ! -e "$shortcut" ] || fail "the Start-menu shortcut is still there"
  ! reg_exists "$uninst_key" || fail "the uninstall entry is still there"
  ! reg_exists "$run_key" "$run_value" || fail "the Run value $run_value is still there"
}

say "1. silent install"
wine "$setup" /S || fail "silent install failed"
check_installed "$instdir_win"

say "2. the installed program starts from its shortcut"
start_program shortcut "$instdir_win"
first_pid=$pid

say "3. install again while it runs"
wine "$setup" /S || fail "silent install over the running program failed"
probe wait-exit "$first_pid" 0 || fail "the running program was not closed before its files were replaced"
check_installed "$instdir_win"

say "3b. a program that will not close: a silent install gives up, fails and replaces nothing"
echo "<!-- the user's change -->" >>"$instdir/help/index.html"
cp "$instdir/help/index.html" "$work/index-before.html"
# Not through probe(): $! must be the Wine process itself, to end it below.
wine "$KX_PROBE" hold-window 90000 >/dev/null 2>&1 &
holder=$!
started_pids+=("$holder")
probe find-window 10000 >/dev/null || fail "the stand-in window did not show"
began=$(date +%s)
if wine "$setup" /S; then fail "the silent install reported success over a program that did not close"; fi
took=$(($(date +%s) - began))
((took <= 40)) || fail "the silent install gave up only after $took s"
cmp -s "$work/index-before.html" "$instdir/help/index.html" || fail "files were replaced although the program still ran"
kill "$holder"
wait "$holder" 2>/dev/null || true
probe find-window 0 >/dev/null && fail "the stand-in window is still there"

say "4. silent uninstall while the program runs"
start_program exe "$instdir_win"
second_pid=$pid
uninstall "$instdir_win"
probe wait-exit "$second_pid" 0 || fail "the uninstaller left the program running"
check_gone "$instdir_win"
reg_exists "$settings_key" || fail "a silent uninstall removed the settings"
registry_snapshot "$work/reg1.txt"
# The settings the program saved are the only difference.
changes=$(diff "$work/reg0.txt" "$work/reg1.txt" | grep '^[<>]' || true)
unexpected=$(grep -v -E $'^> [KV] Software\\\\KestralixFree(\\\\|\t|$)' <<<"$changes" || true)
[ -z "$unexpected" ] || fail "the registry changed beyond the settings:"$'\n'"$unexpected"

say "5. /REMOVESETTINGS; the user's files in the program folder stay"
wine "$setup" /S || fail "silent install failed"
echo "mine" >"$instdir/My notes.txt"
echo "mine too" >"$instdir/help/my page.html"
echo "<p>release note</p>" >"$instdir/Note.html"
# As the program writes it when it closes with start-with-Windows ticked.
wine reg add "$run_key" /v "$run_value" /t REG_SZ /d "\"$instdir_win\\Kestralix.exe\" -MINI" /f >/dev/null
mkdir -p "$instdir/~update/old"
cp "$KX_DIST/Kestralix.exe" "$instdir/~update/old/Kestralix.exe"
# As the program registers it with "Run the speed-up once a week" ticked.
probe weekly-task register "$instdir_win\\Kestralix.exe" || fail "the weekly task could not be registered"
uninstall "$instdir_win" /REMOVESETTINGS
! probe weekly-task exists || fail "the uninstaller left the weekly task"
! reg_exists "$settings_key" || fail "/REMOVESETTINGS left the settings"
[ -d "$instdir" ] || fail "the uninstaller removed the user's files in the program folder"
left=$(cd "$instdir" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | paste -sd'|')
[ "$left" = "My notes.txt|help|help/my page.html" ] || fail "after uninstall the folder holds: $left"
rm -rf "$instdir"
check_gone "$instdir_win"

say "6. install into a chosen folder"
custom_win="$custom_parent\\Kestralix Free"
# /D= takes the rest of the command line as it stands, spaces included.
probe run "\"$(winepath -w "$setup")\" /S /D=$custom_win" || fail "silent install into $custom_win failed"
check_installed "$custom_win"
[ ! -e "$instdir" ] || fail "the install with /D= also wrote to the default folder"
say "7. uninstall through the uninstaller's pages, answering Yes to the settings question"
# As the program would have saved them.
wine reg add "$settings_key" /v FormVersion /t REG_DWORD /d 1 /f >/dev/null
wine "$(unix_path "$custom_win")/uninstall.exe" >/dev/null 2>&1 &
started_pids+=($!)
probe click "Click Uninstall to start" "&Uninstall" 30000 >"$work/page1.txt" ||
  fail "the uninstaller's confirmation page did not show"
grep -qF "$custom_win" "$work/page1.txt" || fail "the confirmation page does not name $custom_win"
probe click "settings" "&Yes" 30000 >"$work/question.txt" || fail "the uninstaller did not ask about the settings"
grep -qx "text=Do you also want to remove your Kestralix Free settings?" "$work/question.txt" ||
  fail "unexpected settings question: $(cat "$work/question.txt")"
probe click "Uninstall was completed successfully." "&Close" 30000 >/dev/null || fail "the uninstaller did not finish"
wait_uninstalled
check_gone "$custom_win"
! reg_exists "$settings_key" || fail "answering Yes left the settings"
rmdir "$(unix_path "$custom_parent")" || fail "$custom_parent holds more than the install folder"

say "7b. DLLs planted beside the setup program under system names are not loaded"
# The setup stub restricts the DLL search to the system folder and loads the
# DLLs it needs from there before anything else; the planted marker DLL would
# leave "<name>.dll.loaded" beside itself. Wine is told to prefer them to its
# own. Not planted, because Wine itself takes them by the standard search
# before the stub's first line: version.dll, which Wine's advapi32 imports (on
# Windows advapi32 is a known DLL and takes its imports from the system
# folder), and uxtheme.dll, which Wine's user32 loads for its own theming as
# the stub's common controls start (on Windows the stub loads it from the
# system folder itself, before any window).
planted=$work/planted
mkdir -p "$planted"
cp "$setup" "$planted/setup.exe"
planted_names=(comctl32 userenv setupapi apphelp propsys dwmapi cryptbase oleacc clbcatq ntmarta shfolder)
for name in "${planted_names[@]}"; do cp "$KX_PLANTED" "$planted/$name.dll"; done
overrides="$(IFS=,; echo "${planted_names[*]}")=n,b"
WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}$overrides" wine "$planted/setup.exe" /S ||
  fail "silent install from beside the planted DLLs failed"
check_installed "$instdir_win"
marks=$(find "$planted" -name '*.loaded' -printf '%f ')
[ -z "$marks" ] || fail "the setup program loaded DLLs planted beside it: $marks"
uninstall "$instdir_win"
check_gone "$instdir_win"

say "8. nothing else of the user's changed"
registry_snapshot "$work/reg2.txt"
diff "$work/reg0.txt" "$work/reg2.txt" >"$work/reg.diff" ||
  fail "the registry differs from before the test:"$'\n'"$(cat "$work/reg.diff")"
profile_snapshot "$work/files2.txt"
diff "$work/files0.txt" "$work/files2.txt" >"$work/files.diff" ||
  fail "the user's folder differs from before the test:"$'\n'"$(cat "$work/files.diff")"
[ -f "$profile/AppData/Local/Programs/Other Tool/keep.txt" ] || fail "another program's file was removed"
say "installer: all checks passed ($(stat -c %s "$setup") bytes)"
