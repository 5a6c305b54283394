#!/usr/bin/env bash
# Takes the screenshot of the online update's progress dialog under Xvfb: the
# program is pointed at a local server that offers version 4.71 and stops
# half-way through its file, the update question is answered Yes, and the
# dialog is photographed while it waits.
# Usage: tools/screenshots-update.sh [build folder]   (default build/win)
# Writes docs/screenshots/update-progress.png. The signing key is a throwaway
# one made in a temporary folder; the settings live in the throwaway prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/win}
out=docs/screenshots
mkdir -p "$out"
work=$(mktemp -d)
server_pid=""
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
  kx_env_cleanup
}
unset DISPLAY
source tools/winenv.sh
trap cleanup EXIT
kx_start_display
kx_start_wine

# A release of one large file, signed with a key made for this run only.
mkdir -p "$work/release"
head -c 4000000 /dev/zero > "$work/release/data.bin"
public=$(tools/make-update-key.sh "$work/key.pem")
tools/sign-update.py --key "$work/key.pem" --version 4.71 --base /update_4/4.71/ \
  --root "$work/release" -o "$work/autoupgrade.inf" data.bin >/dev/null

# Serves the information file, and half of data.bin before it stalls.
python3 - "$work" >"$work/port" <<'EOF' &
import http.server, os, sys, time
work = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/update_4/autoupgrade.inf":
            body = open(os.path.join(work, "autoupgrade.inf"), "rb").read()
            self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
            self.wfile.write(body)
        elif self.path == "/update_4/4.71/data.bin":
            body = open(os.path.join(work, "release", "data.bin"), "rb").read()
            self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
            self.wfile.write(body[: len(body) * 37 // 100]); self.wfile.flush()
            time.sleep(120)
        else:
            self.send_error(404)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
server_pid=$!
for _ in $(seq 1 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

key='HKCU\Software\KestralixFree'
wine reg add "$key" /v UpdateScheme /t REG_SZ /d http /f >/dev/null 2>&1
wine reg add "$key" /v UpdateHost /t REG_SZ /d 127.0.0.1 /f >/dev/null 2>&1
wine reg add "$key" /v UpdatePort /t REG_DWORD /d "$port" /f >/dev/null 2>&1
wine reg add "$key" /v UpdatePublicKey /t REG_SZ /d "$public" /f >/dev/null 2>&1

find_window() {  # exact window name; waits up to 30 s
  local wid=""
  for _ in $(seq 1 150); do
    wid=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && { echo "$wid"; return 0; }
    sleep 0.2
  done
  echo "window '$1' not found" >&2
  return 1
}

# The automatic check comes 10 s after the start and asks; Yes has the focus.
# From a copy of the program folder: the download lands beside the program.
cp -r "$build/dist" "$work/program"
wine "$work/program/Kestralix.exe" &
program_pid=$!
box=$(find_window Confirm)
sleep 0.5
# "Yes" sits left of "No" in the strip along the box's bottom edge (layout of
# the message box: buttons 86 x 28, 14 px from the right, 10 px apart).
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove --window "$box" $((WIDTH - 154)) $((HEIGHT - 26)) click 1
dialog=$(find_window 'Kestralix - On-Line Update')
sleep 1.5
xdotool mousemove 0 0
import -window "$dialog" "$out/update-progress.png"
echo "$out/update-progress.png"
