#!/usr/bin/env python3
"""The local bridge and Ollama for the runtime screenshots, on one loopback port.

    runtime-stand-in.py <port> <state file>

The state file holds one word the screenshot scenes write: "offline" (nothing answers),
"partial" (Ollama only), "ready" (bridge and Ollama) or "working" (bridge and Ollama, with a
model that stays in memory, so an unload keeps the stack busy).
"""
import http.server
import json
import sys
import time

port = int(sys.argv[1])
state_file = sys.argv[2]


def state():
    try:
        with open(state_file, encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return "offline"


class Handler(http.server.BaseHTTPRequestHandler):
    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        now = state()
        bridge = now in ("ready", "working")
        ollama = now in ("partial", "ready", "working")
        if self.path == "/api/health" and bridge:
            return self.reply(200, {"api": 14, "llm": True})
        if self.path == "/api/tags" and ollama:
            return self.reply(200, {"models": [{"name": "llama3.2:3b"}, {"name": "qwen3:8b"}]})
        if self.path == "/api/ps" and now == "working":
            # Slow enough that an unload is still under way when the picture is taken.
            time.sleep(6)
        if self.path == "/api/ps" and ollama:
            return self.reply(200, {"models": [{"name": "qwen3:8b"}] if now != "partial" else []})
        return self.reply(503, {})

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if state() == "working":
            time.sleep(6)
        return self.reply(200, {"done": True})

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
