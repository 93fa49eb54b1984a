#!/usr/bin/env python3
"""An OpenAI-compatible chat server on loopback that narrates stories, for keyboard walks.

    story-narrator.py <port>

Save http://127.0.0.1:<port>/v1 as the OpenAI-compatible base URL (no key needed). It lists
one model, "narrator-stand-in", and answers every streamed chat completion with the next scene
of a small lighthouse story as the narrator's JSON: new prose each time, two choices, the
people present, a story bible entry and, from the second scene on, a thread. A turn that uses
the Special ("You use …" in the last message) is answered with a scene about it. Each request
is written to stderr with the action it answered.
"""
import http.server
import json
import sys

port = int(sys.argv[1])
MODEL = "narrator-stand-in"

SCENES = [
    ("The lamp room hums as you climb the last turn of the stair. Mara Vale waits by the lens, "
     "oilskin dripping, and points down at the rocks where the knocking began again.",
     ["Lower the rope", "Ask Mara what she saw"],
     [{"name": "Mara Vale", "look": "copper hair tied back, a scar above the brow"}],
     {"kind": "event", "text": "The knocking returned at eleven.", "status": "active",
      "subjects": ["Mara Vale"]}),
    ("Cold spray lashes the gallery rail. Odo the ferryman shouts from his boat below that the "
     "sound comes from inside the old cistern, and Mara swears she heard a name.",
     ["Row out with Odo", "Search the cistern hatch"],
     [{"name": "Mara Vale"}, {"name": "Odo", "look": "a grey beard and a ferryman's cap"}],
     {"kind": "promise", "text": "Odo promised to wait with the boat until dawn.",
      "status": "active", "subjects": ["Odo"]}),
    ("The hatch gives with a groan. Below, lantern light shows a chalk mark on the wet stone: "
     "three rings, the sign the old keeper left before he vanished.",
     ["Follow the chalk marks", "Climb back to the light"],
     [{"name": "Mara Vale"}],
     {"kind": "fact", "text": "Three chalk rings mark the keeper's path.", "status": "active",
      "subjects": ["Mara Vale"]}),
]

SPECIAL = ("Wind answers you. It gusts through the cistern, snuffs the false lights and knocks the "
           "intruder off balance, and for a moment the old keeper's voice carries up the shaft.",
           ["Call down to the keeper", "Hold the hatch shut"],
           [{"name": "Mara Vale"}],
           {"kind": "event", "text": "A gust you called up knocked the intruder down.",
            "status": "active", "subjects": ["Mara Vale"]})


def scene_reply(count, special):
    narration, choices, characters, bible = SPECIAL if special else SCENES[count % len(SCENES)]
    if count >= len(SCENES):
        narration += " (Night %d.)" % (count + 1)
    scene = {
        "narration": narration,
        "imagePrompt": "A lighthouse in a storm at night",
        "choices": [{"text": text} for text in choices],
        "isEnding": False,
        "mechanicsVersion": 2,
        "locationName": "The lighthouse",
        "characters": characters,
        "canonChanges": [bible],
        "continuitySummary": narration.split(". ")[0] + ".",
    }
    if count >= 1:
        scene["threadChanges"] = [{"op": "open", "title": "Who knocks below the rocks?",
                                   "note": "The sound moves between the cistern and the sea."}] \
            if count == 1 else []
    return json.dumps(scene)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    turns = 0

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def error(self, status, message):
        self.reply(status, {"error": {"message": message, "type": "invalid_request_error"}})

    def do_GET(self):
        if self.path == "/v1/models":
            return self.reply(200, {"object": "list",
                                    "data": [{"id": MODEL, "object": "model", "owned_by": "stand-in"}]})
        return self.error(404, "Unknown path " + self.path)

    def do_POST(self):
        if self.path != "/v1/chat/completions":
            return self.error(404, "Unknown path " + self.path)
        try:
            length = int(self.headers.get("Content-Length", "0"))
            request = json.loads(self.rfile.read(length))
        except (ValueError, json.JSONDecodeError):
            return self.error(400, "The body is not JSON.")
        if not isinstance(request, dict) or request.get("model") != MODEL:
            return self.error(404, "The model does not exist.")
        messages = request.get("messages")
        if not isinstance(messages, list) or not messages:
            return self.error(400, "messages must be a non-empty array.")
        last = messages[-1].get("content", "")
        if isinstance(last, list):
            last = " ".join(part.get("text", "") for part in last if isinstance(part, dict))
        special = "You use " in last
        text = scene_reply(Handler.turns, special)
        Handler.turns += 1
        sys.stderr.write("turn %d (special: %s) for: %s\n" % (Handler.turns, special, last[-200:]))
        sys.stderr.flush()
        if not request.get("stream"):
            return self.reply(200, {"id": "chatcmpl-stand-in", "object": "chat.completion", "model": MODEL,
                                    "choices": [{"index": 0, "finish_reason": "stop",
                                                 "message": {"role": "assistant", "content": text}}]})
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        # Pieces of uneven size, as servers send them.
        pieces = [text[i:i + 23] for i in range(0, len(text), 23)]
        for piece in pieces:
            chunk = {"id": "chatcmpl-stand-in", "object": "chat.completion.chunk", "model": MODEL,
                     "choices": [{"index": 0, "delta": {"content": piece}, "finish_reason": None}]}
            self.wfile.write(b"data: " + json.dumps(chunk).encode() + b"\n\n")
            self.wfile.flush()
        end = {"id": "chatcmpl-stand-in", "object": "chat.completion.chunk", "model": MODEL,
               "choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}
        self.wfile.write(b"data: " + json.dumps(end).encode() + b"\n\ndata: [DONE]\n\n")
        self.wfile.flush()
        self.close_connection = True

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
