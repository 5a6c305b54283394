# Sourced by the run and test scripts: a throwaway Wine prefix with one server
# for the whole run, and a virtual display when there is none.
# After sourcing: WINEPREFIX, DISPLAY set; call kx_env_cleanup on exit.
export WINEDEBUG=${WINEDEBUG:--all}
# Wine turns Windows file names into Unix ones in the locale's character set:
# in a C or POSIX locale (a plain container, a login with no LANG) every name
# outside ASCII fails to be made or opened. A caller's own UTF-8 locale is
# kept; anything else becomes C.UTF-8, which every Debian has. LC_ALL, since it
# outranks LANG and LC_CTYPE, whichever of them the caller set.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LC_ALL=C.UTF-8
fi
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
KX_OWN_PREFIX=""
KX_XVFB_PID=""
if [ -z "${KX_KEEP_PREFIX:-}" ]; then
  export WINEPREFIX=$(mktemp -d /tmp/kx-wine.XXXXXX)
  KX_OWN_PREFIX=$WINEPREFIX
fi
# Starts a virtual display on the first number free for it; sets KX_STARTED_DISPLAY
# and KX_STARTED_XVFB_PID. A number that looked free may be taken by another
# run starting at the same moment: Xvfb then ends at once, and the next number
# is tried. Using another run's display would lose it when that run ends.
kx_launch_xvfb() {
  local n pid
  for n in $(seq 90 120); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    # A session of its own: a Ctrl+C meant for a script must not end it
    # before the program on it has closed.
    setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
        # Ours only if our server still runs once the display answers.
        kill -0 "$pid" 2>/dev/null || break
        KX_STARTED_DISPLAY=":$n" KX_STARTED_XVFB_PID=$pid
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  return 1
}
kx_start_display() {
  if [ -z "${DISPLAY:-}" ] && kx_launch_xvfb; then
    KX_XVFB_PID=$KX_STARTED_XVFB_PID
    export DISPLAY=$KX_STARTED_DISPLAY
  fi
}
# Debian's Wine never reads its own TrueType fonts (Tahoma and the rest, from
# fonts-wine) where that package puts them: without them in the prefix's Fonts
# folder every "Tahoma" becomes whatever fontconfig offers (DejaVu Sans).
kx_add_wine_fonts() {
  local fonts="${WINEPREFIX:-$HOME/.wine}/drive_c/windows/Fonts" f
  [ -d "$fonts" ] || return 0
  for f in /usr/share/wine/fonts/*.ttf; do
    [ -e "$f" ] && [ ! -e "$fonts/${f##*/}" ] && cp "$f" "$fonts/"
  done
  return 0
}
kx_start_wine() {
  # Wine's services (started here) in a session of their own, as the display.
  setsid wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  kx_add_wine_fonts
  # One persistent server: later process starts take milliseconds, not seconds.
  wineserver -p
  wine reg add 'HKCU\Software\Wine\Debug' /f >/dev/null 2>&1 || true
}
# Test lanes: tools/test.sh runs the Windows tests two at a time, each in a
# lane of its own (its own prefix, Wine server and virtual display), so that two
# programs never share a registry, a desktop or a screen. ctest hands each test
# a lane (resource "lane"); cmake/wine-env.sh switches to it.
KX_LANE_PREFIXES=()
KX_LANE_XVFB_PIDS=()
# Starts lane number ${#KX_LANE_PREFIXES[@]} and exports KX_LANE_<n>_PREFIX and
# KX_LANE_<n>_DISPLAY. With a real display every lane shares it.
kx_start_lane() {
  local n=${#KX_LANE_PREFIXES[@]} prefix display
  prefix=$(mktemp -d /tmp/kx-wine.XXXXXX)
  KX_LANE_PREFIXES+=("$prefix")
  if [ -n "${DISPLAY:-}" ]; then
    display=$DISPLAY
  else
    kx_launch_xvfb || return 1
    display=$KX_STARTED_DISPLAY
    KX_LANE_XVFB_PIDS+=("$KX_STARTED_XVFB_PID")
  fi
  WINEPREFIX=$prefix DISPLAY=$display kx_start_wine
  export "KX_LANE_${n}_PREFIX=$prefix" "KX_LANE_${n}_DISPLAY=$display"
}
kx_lanes_cleanup() {
  local prefix pid
  for prefix in "${KX_LANE_PREFIXES[@]}"; do
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true
  done
  for pid in "${KX_LANE_XVFB_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for prefix in "${KX_LANE_PREFIXES[@]}"; do rm -rf "$prefix"; done
  KX_LANE_PREFIXES=()
  KX_LANE_XVFB_PIDS=()
}
kx_env_cleanup() {
  kx_lanes_cleanup
  # -k, never -k9: the server writes the registry back only on a clean stop.
  # It ends Wine's services with it; -w waits until it has, so nothing of the
  # prefix is still in use when it is removed.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [ -n "$KX_XVFB_PID" ]; then
    kill "$KX_XVFB_PID" 2>/dev/null || true
    wait "$KX_XVFB_PID" 2>/dev/null || true
    KX_XVFB_PID=""
  fi
  [ -n "$KX_OWN_PREFIX" ] && rm -rf "$KX_OWN_PREFIX" || true
}
# Waits up to 20 s for the program's main window (its caption is the product
# name and version) and prints its X window id; fails when it never shows.
kx_wait_main_window() {
  local wid=""
  for _ in $(seq 1 100); do
    wid=$(xdotool search --name '^Kestralix Free [0-9.]+$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && { echo "$wid"; return 0; }
    sleep 0.2
  done
  echo "main window not found" >&2
  return 1
}
