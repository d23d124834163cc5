#!/usr/bin/env bash
# Start-up: time from exec to the "UI:" line in serve mode, and to the first
# answered /api/state, against nginx from exec to its first answered request
# (a server that maps little); then, under Xvfb, the time from exec until the
# launcher window shows its page painted (a pixel of the page's dark theme at
# the window's centre, polled with ImageMagick's `import`), with the CPU time the
# launcher and its WebKit processes spent by then. Aims: "UI:" within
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
import os, statistics, subprocess, sys, time
launcher = sys.argv[1]
tick = os.sysconf("SC_CLK_TCK")

def centre_pixel():
    return subprocess.run(["import", "-window", "root", "-crop", "1x1+640+400", "-format", "%[pixel:p{0,0}]", "info:-"],
                          capture_output=True, text=True).stdout.strip()

def tree_cpu(root):
    """CPU seconds of `root` and its descendants (the WebKit processes), by name."""
    procs = {}
    for d in filter(str.isdigit, os.listdir("/proc")):
        try: s = open(f"/proc/{d}/stat").read()
        except OSError: continue
        f = s[s.rindex(")") + 2:].split()
        procs[int(d)] = (int(f[1]), (int(f[11]) + int(f[12])) / tick, s[s.index("(") + 1:s.rindex(")")])
    out, todo = {}, [root]
    while todo:
        p = todo.pop()
        if p in procs: out[procs[p][2]] = out.get(procs[p][2], 0) + procs[p][1]
        todo += [c for c, v in procs.items() if v[0] == p]
    return out

# An empty screen is black, a window not yet painted by the view GTK's grey
# or white; the page itself is dark but not black.
unpainted = {"", "black", "white", "srgb(0,0,0)", "srgb(255,255,255)", "srgb(246,245,244)"}
times, cpus = [], []
for _ in range(5):
    t0 = time.monotonic()
    p = subprocess.Popen([launcher], stderr=subprocess.DEVNULL)
    while centre_pixel() in unpainted:
        if time.monotonic() - t0 > 60: raise SystemExit("no painted page after 60 s")
        time.sleep(0.02)
    times.append(time.monotonic() - t0)
    cpus.append(tree_cpu(p.pid))
    p.kill(); p.wait()
total = [sum(c.values()) for c in cpus]
print(f"load {open('/proc/loadavg').read().split()[:3]}")
print(f"window, medians of 5: page painted {statistics.median(times) * 1000:.0f} ms after exec "
      f"(each: {', '.join(f'{t * 1000:.0f}' for t in times)} ms); CPU by then {statistics.median(total):.2f} s "
      f"({', '.join(f'{n} {statistics.median(c.get(n, 0) for c in cpus):.2f} s' for n in cpus[0])})")
PY
