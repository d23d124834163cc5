#!/usr/bin/env bash
# Start-up: time from exec to the "UI:" line in serve mode, and to the first
# answered /api/state, against nginx from exec to its first answered request
# (a server that maps little); then, under Xvfb, the time from exec until the
# launcher window shows its page painted (a pixel of the page's dark theme at
# the window's centre, polled with ImageMagick's `import`). Aims: "UI:" within
# 50 ms; page painted within 1.5 s.
source "$(dirname "$0")/common.sh"
need_build
home=$SCRATCH/launcher
mkdir -p "$home"
cp "$LAUNCHER" "$home/vesk-launcher"
printf '{"server": "127.0.0.1:9", "patch": false}\n' >"$home/launcher.json"

python3 - "$home/vesk-launcher" "$SCRATCH" <<'PY'
import os, socket, statistics, subprocess, sys, time, urllib.request
launcher, scratch = sys.argv[1], sys.argv[2]

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def answered(url, t0, proc):
    while True:
        try:
            urllib.request.urlopen(url, timeout=1).read()
            return time.monotonic() - t0
        except Exception:
            if proc.poll() is not None: raise SystemExit(f"{proc.args[0]} ended early")
            time.sleep(0.001)

ui, state, peer, cpu = [], [], [], []
conf = os.path.join(scratch, "nginx-startup")
os.makedirs(conf, exist_ok=True)
for _ in range(15):
    port = free_port()
    t0 = time.monotonic()
    p = subprocess.Popen([launcher, "-serve", f"127.0.0.1:{port}"], stderr=subprocess.PIPE, text=True)
    line = p.stderr.readline()
    ui.append(time.monotonic() - t0)
    # Time on a CPU up to the line: what start-up costs whatever the load.
    cpu.append(int(open(f"/proc/{p.pid}/schedstat").read().split()[0]) / 1e9)
    assert "UI: " in line, line
    state.append(answered(f"http://127.0.0.1:{port}/api/state", t0, p))
    p.kill(); p.wait()

    port = free_port()
    with open(f"{conf}/nginx.conf", "w") as f:
        f.write(f"daemon off; pid {conf}/nginx.pid; error_log stderr error; events {{}} "
                f"http {{ access_log off; client_body_temp_path {conf}/b; proxy_temp_path {conf}/p; "
                f"fastcgi_temp_path {conf}/f; uwsgi_temp_path {conf}/u; scgi_temp_path {conf}/s; "
                f"server {{ listen 127.0.0.1:{port}; location / {{ return 200 'ok'; }} }} }}")
    t0 = time.monotonic()
    n = subprocess.Popen(["/usr/sbin/nginx", "-p", conf, "-c", f"{conf}/nginx.conf"])
    peer.append(answered(f"http://127.0.0.1:{port}/", t0, n))
    n.terminate(); n.wait()

ms = lambda v: f"{statistics.median(v) * 1000:.1f} ms"
print(f"load {open('/proc/loadavg').read().split()[:3]}")
print(f"serve mode, medians of 15: 'UI:' line {ms(ui)} ({ms(cpu)} of it on a CPU), "
      f"first /api/state answered {ms(state)}; "
      f"nginx first answer {ms(peer)}")
print(f"ratio (launcher first answer/nginx first answer): {statistics.median(state) / statistics.median(peer):.2f}")
PY

command -v xvfb-run >/dev/null && command -v import >/dev/null || { echo "window start-up: needs xvfb-run and ImageMagick"; exit 0; }
xvfb-run -a -s '-screen 0 1280x800x24' python3 - "$home/vesk-launcher" <<'PY'
import statistics, subprocess, sys, time
launcher = sys.argv[1]

def centre_pixel():
    out = subprocess.run(["import", "-window", "root", "-crop", "1x1+640+400", "txt:-"],
                         capture_output=True, text=True).stdout
    return out.splitlines()[-1] if out else ""

times = []
for _ in range(5):
    t0 = time.monotonic()
    p = subprocess.Popen([launcher], stderr=subprocess.DEVNULL)
    while True:
        px = centre_pixel()
        # An empty screen is black, a window not yet painted by the view GTK's
        # grey (246,245,244) or white; the page itself is dark.
        rgb = tuple(int(v) for v in px.split("srgb(")[1].rstrip(")").split(",")) if "srgb(" in px else None
        if rgb and rgb not in [(0, 0, 0), (246, 245, 244), (255, 255, 255)]: break
        if time.monotonic() - t0 > 60: raise SystemExit(f"no painted page after 60 s (centre pixel {px})")
        time.sleep(0.02)
    times.append(time.monotonic() - t0)
    p.kill(); p.wait()
print(f"window, medians of 5: page painted {statistics.median(times) * 1000:.0f} ms after exec "
      f"(each: {', '.join(f'{t * 1000:.0f}' for t in times)} ms)")
PY
