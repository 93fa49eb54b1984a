#!/usr/bin/env python3
"""An OpenAI-compatible chat server that narrates stories, for try-outs, walks and screenshots.

    narrator-stand-in.py <port> [<state file>]

Serves GET /v1/models (one model, "storyteller-8b") and POST /v1/chat/completions on
127.0.0.1:<port>, plain HTTP as a server on this computer would (no key needed). Every reply is
the next scene of a small lighthouse story as the story narrator's prompt asks for it: the prose,
its choices, the people present, a story bible entry and, in the second scene, a thread. A turn
that uses the Special ("You use …" in the last message) is answered with a scene about it.
Streamed replies come a few characters at a time (one chunk every PACE seconds, 0.12 unless the
environment says otherwise; SLOW_PACE seconds instead for the first request that holds the text
SLOW_WORD, a turn to stop halfway), with characters split across writes as real servers do. The
state file, read at each request, holds one word: "stream" (the default), "hold" (half the scene,
then nothing more on an open connection) or "error" (the server's error object after the first
words, as a failing upstream sends it). Requests the service refuses get its refusal: a wrong
path or model, a body that is not JSON, an unknown member, no messages. Each turn is written to
stderr with the end of the message it answered.
"""
import http.server
import json
import os
import sys
import threading
import time

port = int(sys.argv[1])
state_file = sys.argv[2] if len(sys.argv) > 2 else None
pace = float(os.environ.get("PACE", "0.12"))
slow_word = os.environ.get("SLOW_WORD", "")
slow_pace = float(os.environ.get("SLOW_PACE", "1.0"))
model_name = "storyteller-8b"
known_fields = {"model", "messages", "stream", "stream_options", "tools", "tool_choice", "reasoning_effort",
                "temperature", "max_tokens"}

scenes = [
    {"narration": "The lamp room hums as the storm leans on the glass. Below you, three slow knocks come up "
                  "through the stone \u2014 from somewhere under the rocks, where no room should be. The "
                  "keeper's log lies open at a page dated tonight, in a hand that is not yours.",
     "imagePrompt": "Through my eyes: a lighthouse lamp room at night, rain on the glass, an open logbook "
                    "under a brass lantern, the beam sweeping a black sea.",
     "choices": [{"text": "Read the log"}, {"text": "Go down to the cellar hatch"},
                 {"text": "Knock back three times"}],
     "characters": [{"name": "Mara Vale", "look": "copper hair tied back, a scar above the brow"}],
     "canonChanges": [{"kind": "event", "text": "The knocking returned at eleven.", "status": "active",
                       "subjects": ["Mara Vale"]}]},
    {"narration": "The entry is short: \u201cIt asks to be let in at eleven. Do not answer.\u201d The clock "
                  "on the wall says five to eleven. The knocking stops, as if something below is listening.",
     "imagePrompt": "Through my eyes: a yellowed logbook page by lantern light, a wall clock at five to "
                    "eleven, rain streaking the window beyond.",
     "choices": [{"text": "Bar the cellar hatch"}, {"text": "Wait by the clock"}],
     "characters": [{"name": "Mara Vale"}, {"name": "Odo", "look": "a grey beard and a ferryman's cap"}],
     "canonChanges": [{"kind": "promise", "text": "Odo promised to wait with the boat until dawn.",
                       "status": "active", "subjects": ["Odo"]}],
     "threadChanges": [{"op": "open", "title": "Who knocks below the rocks?",
                        "note": "The sound moves between the cistern and the sea."}]},
    {"narration": "You raise the lantern over the shaft. Its light falls twenty feet onto wet steps that "
                  "curl out of sight, and something pale draws back from the edge of the glow. Salt air "
                  "rises, colder than the storm.",
     "imagePrompt": "Through my eyes: a lantern held over a narrow stone shaft, spiral steps glistening, "
                    "a pale shape retreating into darkness.",
     "choices": [{"text": "Climb down"}, {"text": "Close the hatch"}, {"text": "Call out"}],
     "characters": [{"name": "Mara Vale"}],
     "canonChanges": [{"kind": "fact", "text": "Three chalk rings mark the keeper's path.", "status": "active",
                       "subjects": ["Mara Vale"]}]},
]
# The answer to a turn that uses the Special.
special_scene = {
    "narration": "Wind answers you. It gusts through the cistern, snuffs the false lights and knocks the "
                 "intruder off balance, and for a moment the old keeper's voice carries up the shaft.",
    "imagePrompt": "Through my eyes: a gust tearing through a flooded cistern, lantern flames bent flat.",
    "choices": [{"text": "Call down to the keeper"}, {"text": "Hold the hatch shut"}],
    "characters": [{"name": "Mara Vale"}],
    "canonChanges": [{"kind": "event", "text": "A gust you called up knocked the intruder down.",
                      "status": "active", "subjects": ["Mara Vale"]}],
}
turn = 0
slowed = False
turn_lock = threading.Lock()


def state():
    if not state_file:
        return "stream"
    try:
        with open(state_file, encoding="utf-8") as f:
            return f.read().strip() or "stream"
    except OSError:
        return "stream"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def refuse(self, status, message, kind="invalid_request_error"):
        self.reply(status, {"error": {"message": message, "type": kind, "param": None, "code": None}})

    def do_GET(self):
        if self.path == "/v1/models":
            return self.reply(200, {"object": "list", "data": [
                {"id": model_name, "object": "model", "created": 1767225600, "owned_by": "stand-in"}]})
        self.refuse(404, "Unknown request URL: GET " + self.path)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        raw = self.rfile.read(length)
        if self.path != "/v1/chat/completions":
            return self.refuse(404, "Unknown request URL: POST " + self.path)
        try:
            body = json.loads(raw)
        except ValueError:
            return self.refuse(400, "We could not parse the JSON body of your request.")
        if not isinstance(body, dict):
            return self.refuse(400, "The request body must be a JSON object.")
        unknown = sorted(set(body) - known_fields)
        if unknown:
            return self.refuse(400, "Unrecognized request argument supplied: " + unknown[0])
        if body.get("model") != model_name:
            return self.refuse(404, "The model `%s` does not exist." % body.get("model"), "not_found_error")
        messages = body.get("messages")
        if not isinstance(messages, list) or not messages or not all(
                isinstance(m, dict) and m.get("role") in ("system", "user", "assistant", "tool")
                for m in messages):
            return self.refuse(400, "'messages' must be a non-empty array of messages.")
        last = messages[-1].get("content", "")
        if isinstance(last, list):
            last = " ".join(part.get("text", "") for part in last if isinstance(part, dict))
        special = "You use " in str(last)
        global turn
        with turn_lock:
            scene = dict(special_scene if special else scenes[turn % len(scenes)])
            if not special and turn >= len(scenes):
                scene["narration"] += " (Night %d.)" % (turn + 1)
            turn += 1
            number = turn
        scene.update(isEnding=False, mechanicsVersion=2, locationName="The lighthouse",
                     continuitySummary=scene["narration"].split(". ")[0] + ".")
        sys.stderr.write("turn %d (special: %s) for: %s\n" % (number, special, str(last)[-200:]))
        sys.stderr.flush()
        text = json.dumps(scene, ensure_ascii=False)
        if not body.get("stream"):
            return self.reply(200, {"id": "chatcmpl-standin", "object": "chat.completion", "created": int(time.time()),
                                    "model": model_name, "choices": [{"index": 0, "finish_reason": "stop",
                                    "message": {"role": "assistant", "content": text}}]})
        global slowed
        with turn_lock:
            slow = not slowed and bool(slow_word) and slow_word in raw.decode("utf-8", "replace")
            slowed = slowed or slow
        self.stream(text, state(), bool((body.get("stream_options") or {}).get("include_usage")),
                    slow_pace if slow else pace)

    def stream(self, text, mode, usage, pace):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream; charset=utf-8")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        created = int(time.time())

        def write(data):
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()

        def event(delta, finish=None):
            chunk = {"id": "chatcmpl-standin", "object": "chat.completion.chunk", "created": created,
                     "model": model_name, "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
            return b"data: " + json.dumps(chunk, ensure_ascii=False).encode() + b"\n\n"

        try:
            write(event({"role": "assistant", "content": ""}))
            pieces = [text[i:i + 6] for i in range(0, len(text), 6)]
            for index, piece in enumerate(pieces):
                if mode == "hold" and index == len(pieces) // 2:
                    while True:
                        time.sleep(60)
                if mode == "error" and index == 12:
                    write(b'data: {"error":{"message":"The upstream model is overloaded. Try again later.",'
                          b'"type":"server_error","param":null,"code":null}}\n\n')
                    write(b"")
                    return
                data = event({"content": piece})
                # Every third event goes out in two chunks, cut at a byte count, inside a character
                # when one falls there.
                if index % 3 == 0 and len(data) > 40:
                    write(data[:40])
                    write(data[40:])
                else:
                    write(data)
                time.sleep(pace)
            write(event({}, "stop"))
            if usage:
                write(b"data: " + json.dumps({"id": "chatcmpl-standin", "object": "chat.completion.chunk",
                                              "created": created, "model": model_name, "choices": [],
                                              "usage": {"prompt_tokens": 900, "completion_tokens": len(text) // 4,
                                                        "total_tokens": 900 + len(text) // 4}}).encode() + b"\n\n")
            write(b"data: [DONE]\n\n")
            write(b"")
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
