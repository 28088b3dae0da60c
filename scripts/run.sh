#!/usr/bin/env bash
# Installs what is needed, builds the client and runs it as a station of the stand-in display
# server (tools/wixo_display_server.py), which shows its demo screen: three tabs, boxes, texts,
# running timers and a picture.
#
# With a display ($DISPLAY set) the client opens a 1024x768 window on it; close the window or press
# Ctrl+C here to end. Without one, the client runs full screen on a virtual X server (Xvfb), a
# screenshot of the demo screen is written to build/demo-screenshot.png (or to $MOX_SCREENSHOT) and
# the client is closed again.
#
# The station's files live in build/demo-station/ (its log in Log/MoxDisplayClient.log); what the
# stand-in received is in build/demo-station/stand-in.log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh plain

client=build/src/MoxDisplayClient/MoxDisplayClient
station=$PWD/build/demo-station
screenshot=${MOX_SCREENSHOT:-$PWD/build/demo-screenshot.png}
mkdir -p "$station/Data"
# The product's shared folder (the machine identity) under the station's folder, not /var/lib.
export PROGRAMDATA=$station/ProgramData
events=$station/stand-in.log
: >"$events"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The stand-in: its first line names the port it listens on.
/usr/bin/python3 tools/wixo_display_server.py --listen 127.0.0.1 --root tools/demo --demo \
  --python-modules build/python --stay </dev/null >"$events" 2>"$station/stand-in.err" &
pids+=($!)
port=
for _ in $(seq 100); do
  port=$(sed -n '1s/^listening //p' "$events")
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { echo "the stand-in did not start:" >&2; cat "$station/stand-in.err" >&2; exit 1; }

if [[ -n ${DISPLAY:-} ]]; then mode=Windowed; else mode=Full; fi
# The station's files, in the UTF-16 form the client writes them in.
/usr/bin/python3 - "$station/Data" "$port" "$mode" <<'EOF'
import sys
folder, port, mode = sys.argv[1:]
def write(name, text):
    with open(f"{folder}/{name}", "w", encoding="utf-16") as f:
        f.write('<?xml version="1.0" encoding="utf-16" ?>\n' + text)
write("TessaweaveNetwork.xml", f"""<TessaweaveNetwork.xml>
  <Header><FileVersion>1.0</FileVersion></Header>
  <DetailData>
    <StationId>1</StationId>
    <IPAddress>127.0.0.1</IPAddress>
    <BasePort>{port}</BasePort>
    <NetworkConfigurations>
      <NetworkConfiguration><Product>PrimaryKitchen</Product><IPAddress>127.0.0.1</IPAddress></NetworkConfiguration>
    </NetworkConfigurations>
  </DetailData>
</TessaweaveNetwork.xml>
""")
write("MoxDisplayClient.xml", f"""<MoxDisplayClient.xml>
  <Header><FileVersion>1.0</FileVersion></Header>
  <DetailData>
    <LogLevel>Critical|General|Network</LogLevel>
    <Window><Mode>{mode}</Mode><TopMostWindow>false</TopMostWindow><Size>1024x768</Size><Position>40,40</Position></Window>
  </DetailData>
</MoxDisplayClient.xml>
""")
EOF

echo "stand-in display server on 127.0.0.1:$port; station files in $station"
if [[ -n ${DISPLAY:-} ]]; then
  SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} "$client" "$station"
  exit 0
fi

# No display: a virtual one, the client on it, and a screenshot once the demo screen has been sent
# and drawn.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  SDL_AUDIODRIVER=dummy "$1" "$2" &
  client=$!
  for _ in $(seq 300); do
    grep -q "\"what\": \"demo\"" "$3" && break
    kill -0 "$client" 2>/dev/null || exit 1
    sleep 0.1
  done
  sleep 2  # the picture downloaded, the batch laid out and painted, a timer tick or two
  /usr/bin/python3 tools/screenshot.py "$4"
  kill -TERM "$client"
  wait "$client"
' run-demo "$client" "$station" "$events" "$screenshot"
echo "screenshot of the demo screen: $screenshot"
