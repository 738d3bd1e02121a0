#!/usr/bin/python3
"""Draws the Grafana dashboard's panels (packaging/grafana-dashboard.json)
from a running Prometheus, as an HTML page of SVG line charts, for the
manual's picture where no Grafana is at hand: each panel's queries are run
over the last MINUTES minutes through Prometheus' HTTP API.

Usage: dashboard-preview.py PROMETHEUS_URL DASHBOARD_JSON OUT_HTML [MINUTES]
"""
import html
import json
import re
import sys
import time
import urllib.parse
import urllib.request

COLOURS = ["#3274d9", "#e0752d", "#56a64b", "#a352cc", "#e02f44", "#8ab8ff", "#f2cc0c"]


def query_range(base, expr, start, end, step):
    q = urllib.parse.urlencode({"query": expr, "start": start, "end": end, "step": step})
    with urllib.request.urlopen(base + "/api/v1/query_range?" + q) as reply:
        return json.load(reply)["data"]["result"]


def label(metric, legend=None):
    if legend:  # Grafana's legendFormat: "{{name}}" is the label's value
        return re.sub(r"\{\{\s*(\w+)\s*\}\}", lambda m: metric.get(m.group(1), ""), legend)
    shown = {k: v for k, v in metric.items() if k not in ("__name__", "instance", "job")}
    return ", ".join("%s=%s" % kv for kv in sorted(shown.items())) or metric.get("__name__", "")


def chart(title, series, start, end):
    w, h, pad = 560, 200, 36
    values = [float(v) for s in series for _, v in s["values"] if v not in ("NaN", "+Inf", "-Inf")]
    top = max(values) if values else 1
    top = top * 1.1 if top > 0 else 1
    out = ['<svg width="%d" height="%d" viewBox="0 0 %d %d">' % (w, h, w, h)]
    out.append('<rect width="100%%" height="100%%" fill="#181b1f"/>')
    for i in range(5):
        y = pad / 2 + (h - pad) * i / 4
        out.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#2c3235"/>' % (pad, w - 6, y, y))
        out.append('<text x="2" y="%.1f" fill="#9fa7b3" font-size="10">%.3g</text>' % (y + 3, top * (4 - i) / 4))
    for n, s in enumerate(series[:7]):
        points = []
        for t, v in s["values"]:
            if v in ("NaN", "+Inf", "-Inf"):
                continue
            x = pad + (w - pad - 6) * (float(t) - start) / max(1, end - start)
            y = pad / 2 + (h - pad) * (1 - float(v) / top)
            points.append("%.1f,%.1f" % (x, y))
        out.append('<polyline fill="none" stroke="%s" stroke-width="1.6" points="%s"/>'
                   % (COLOURS[n % len(COLOURS)], " ".join(points)))
    out.append("</svg>")
    legend = "".join('<span style="color:%s">■</span> %s ' % (COLOURS[n % len(COLOURS)], html.escape(label(s["metric"], s.get("legend"))))
                     for n, s in enumerate(series[:7]))
    return ('<div class="panel"><h2>%s</h2>%s<div class="legend">%s</div></div>'
            % (html.escape(title), "".join(out), legend or "no data"))


def main():
    base, dashboard, out = sys.argv[1], sys.argv[2], sys.argv[3]
    minutes = float(sys.argv[4]) if len(sys.argv) > 4 else 3
    end = time.time()
    start = end - minutes * 60
    step = max(1, int(minutes * 60 / 120))
    panels = json.load(open(dashboard))["panels"]
    parts = []
    for p in panels:
        series = []
        for t in p["targets"]:
            for s in query_range(base, t["expr"], start, end, step):
                s["legend"] = t.get("legendFormat")
                series.append(s)
        parts.append(chart(p["title"], series, start, end))
    page = ("<!doctype html><meta charset=utf-8><style>body{background:#111217;color:#ccccdc;"
            "font:13px sans-serif;margin:8px;width:1200px}.panel{display:inline-block;margin:4px;"
            "padding:6px;background:#181b1f;border:1px solid #2c3235;vertical-align:top;width:560px}"
            "h1{font-size:18px;margin:4px}h2{font-size:13px;margin:2px 0 4px}.legend{font-size:11px;"
            "color:#9fa7b3;height:30px;overflow:hidden}</style><h1>Quorin</h1>" + "".join(parts))
    open(out, "w").write(page)


if __name__ == "__main__":
    main()
