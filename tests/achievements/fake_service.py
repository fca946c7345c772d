#!/usr/bin/env python3
"""A stand-in for the RetroAchievements web service, on 127.0.0.1 only.

It answers the calls the client makes (login2, gameid, patch, startsession,
awardachievement, submitlbentry, ping) from a small in-memory world. The test
drives it over standard input, one JSON command per line, and reads one JSON
line back for each; the first line written is {"port": N}. Closing standard
input stops it.

Commands ("op"):
  user      name, password, token, display   add or replace a user
  expire    token                            that token is refused as expired
  game      hash, id[, title, achievements, leaderboards, presence, raw_patch]
  script    r, actions                       the next calls of API r take these
                                             actions in turn: status, body,
                                             body_size (that many "x"), headers,
                                             delay (seconds), cut (close at once)
  down      value                            every call is cut while true
  log                                        the calls so far and the most at once
  clear_log
  sample    r                                the normal answer body of API r
  unlocked  name, id                         the achievements the user has
With --tls it speaks HTTPS with a throwaway self-signed certificate.
"""

import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATE = {
    "users": {},
    "expired": set(),
    "games": {},
    "unlocked": {},
    "script": {},
    "down": False,
    "log": [],
    "active": 0,
    "max_active": 0,
}

DEFAULT_ACHIEVEMENTS = [
    {"ID": 101, "Title": "First Gear", "Description": "Put five into 0x10", "Points": 5,
     "MemAddr": "0xH0010=5", "BadgeName": "00101"},
]
DEFAULT_LEADERBOARDS = [
    {"ID": 201, "Title": "Quick Start", "Description": "Reach five", "Format": "VALUE",
     "Mem": "STA:0xH0010=5::CAN:0=1::SUB:0xH0010=5::VAL:0xH0011"},
]
DEFAULT_PRESENCE = "Format:Num\nFormatType=VALUE\n\nDisplay:\nGear @Num(0xH0010)\n"


def achievement_entry(a):
    entry = {"ID": a["ID"], "Title": a["Title"], "Description": a.get("Description", ""),
             "Flags": a.get("Flags", 3), "Points": a.get("Points", 5), "MemAddr": a["MemAddr"],
             "Author": "fake", "BadgeName": a.get("BadgeName", "00000"), "Created": 1700000000,
             "Modified": 1700000000, "Type": "", "Rarity": 50.0, "RarityHardcore": 25.0}
    return entry


def leaderboard_entry(b):
    return {"ID": b["ID"], "Title": b["Title"], "Description": b.get("Description", ""),
            "Mem": b["Mem"], "Format": b.get("Format", "VALUE"), "LowerIsBetter": False, "Hidden": False}


def game_by_id(game_id):
    for game in STATE["games"].values():
        if game["id"] == game_id:
            return game
    return None


def token_user(name, token):
    user = STATE["users"].get(name)
    if not user or token in STATE["expired"] or user["token"] != token:
        return None
    return user


def login_answer(params):
    name = params.get("u", "")
    user = STATE["users"].get(name)
    if "p" in params:
        ok = user is not None and user["password"] == params["p"]
    else:
        token = params.get("t", "")
        if token in STATE["expired"]:
            return 401, {"Success": False, "Error": "The access token has expired. Please log in again.",
                         "Code": "expired_token"}
        ok = user is not None and user["token"] == token
    if not ok:
        return 401, {"Success": False, "Error": "Invalid User/Password combination. Please try again.",
                     "Code": "invalid_credentials"}
    return 200, {"Success": True, "User": name, "DisplayName": user["display"], "Token": user["token"],
                 "Score": 0, "SoftcoreScore": 5, "Messages": 0, "Permissions": 1, "AccountType": "Registered"}


def refused():
    return 401, {"Success": False, "Error": "Invalid API token.", "Code": "invalid_credentials"}


def answer(api, params):
    """(status, body object or text) for one call of the service."""
    if api == "login2":
        return login_answer(params)
    if api == "gameid":
        game = STATE["games"].get(params.get("m", ""))
        return 200, {"Success": True, "GameID": game["id"] if game else 0}
    user = token_user(params.get("u", ""), params.get("t", ""))
    if user is None:
        return refused()
    if api == "patch":
        game = game_by_id(int(params.get("g", "0")))
        if game is None:
            return 404, {"Success": False, "Error": "Unknown game", "Code": "not_found"}
        if "raw_patch" in game:
            return 200, game["raw_patch"]
        return 200, {"Success": True, "PatchData": {
            "ID": game["id"], "Title": game["title"], "ConsoleID": 3, "ImageIcon": "/Images/000001.png",
            "RichPresencePatch": game["presence"],
            "Achievements": [achievement_entry(a) for a in game["achievements"]],
            "Leaderboards": [leaderboard_entry(b) for b in game["leaderboards"]]}}
    key = params.get("u", "")
    if api == "startsession":
        got = STATE["unlocked"].get(key, set())
        return 200, {"Success": True, "HardcoreUnlocks": [],
                     "Unlocks": [{"ID": i, "When": 1700000000} for i in sorted(got)],
                     "ServerNow": int(time.time())}
    if api == "awardachievement":
        got = STATE["unlocked"].setdefault(key, set())
        ach = int(params.get("a", "0"))
        total = sum(len(g["achievements"]) for g in STATE["games"].values())
        body = {"Success": True, "Score": 0, "SoftcoreScore": 5 + 5 * len(got), "AchievementID": ach,
                "AchievementsRemaining": max(0, total - len(got) - 1)}
        if ach in got:
            body["Error"] = "User already has this achievement unlocked."
        got.add(ach)
        return 200, body
    if api == "submitlbentry":
        score = int(params.get("s", "0"))
        return 200, {"Success": True, "Response": {
            "Score": score, "BestScore": score, "RankInfo": {"Rank": 1, "NumEntries": 1},
            "TopEntries": [{"User": key, "Score": score, "Rank": 1}]}}
    if api == "ping":
        return 200, {"Success": True}
    return 400, {"Success": False, "Error": "Unknown request"}


class Handler(BaseHTTPRequestHandler):
    server_version = "FakeService/1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.serve(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.serve(self.rfile.read(length))

    def serve(self, raw):
        query = urllib.parse.urlsplit(self.path).query + "&" + raw.decode("utf-8", "replace")
        params = {k: v[0] for k, v in urllib.parse.parse_qs(query, keep_blank_values=True).items()}
        api = params.get("r", "")
        with LOCK:
            STATE["active"] += 1
            STATE["max_active"] = max(STATE["max_active"], STATE["active"])
            entry = {"r": api, "params": params, "path": self.path, "method": self.command,
                     "content_type": self.headers.get("Content-Type", ""),
                     "user_agent": self.headers.get("User-Agent", ""), "start": time.time()}
            STATE["log"].append(entry)
            actions = STATE["script"].get(api)
            action = actions.pop(0) if actions else {}
            down = STATE["down"]
        answered = False
        try:
            if action.get("delay"):
                time.sleep(float(action["delay"]))
            if down or action.get("cut"):
                self.close_connection = True
                return
            with LOCK:
                status, body = answer(api, params)
            status = action.get("status", status)
            if "body" in action:
                body = action["body"]
            if "body_size" in action:
                body = "x" * int(action["body_size"])
            data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
            # Logged as answered before the answer leaves: a client holding the
            # answer must never find the log (or the count at once) behind it.
            with LOCK:
                entry["status"] = status
                STATE["active"] -= 1
                answered = True
            self.send_response(status)
            self.send_header("Content-Type", "application/json" if data[:1] == b"{" else "text/html")
            for name, value in action.get("headers", {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            with LOCK:
                entry.pop("status", None)
        finally:
            if not answered:
                with LOCK:
                    STATE["active"] -= 1


def command(cmd):
    op = cmd.get("op")
    with LOCK:
        if op == "user":
            STATE["users"][cmd["name"]] = {"password": cmd["password"], "token": cmd["token"],
                                           "display": cmd.get("display", cmd["name"])}
        elif op == "expire":
            STATE["expired"].add(cmd["token"])
        elif op == "game":
            game = {"id": cmd["id"], "title": cmd.get("title", "Korvane Rally"),
                    "achievements": cmd.get("achievements", DEFAULT_ACHIEVEMENTS),
                    "leaderboards": cmd.get("leaderboards", DEFAULT_LEADERBOARDS),
                    "presence": cmd.get("presence", DEFAULT_PRESENCE)}
            if "raw_patch" in cmd:
                game["raw_patch"] = cmd["raw_patch"]
            STATE["games"][cmd["hash"]] = game
        elif op == "script":
            STATE["script"][cmd["r"]] = list(cmd["actions"])
        elif op == "down":
            STATE["down"] = bool(cmd["value"])
        elif op == "log":
            return {"log": STATE["log"], "max_active": STATE["max_active"]}
        elif op == "clear_log":
            STATE["log"] = []
            STATE["max_active"] = 0
        elif op == "unlocked":
            return {"ids": sorted(STATE["unlocked"].get(cmd["name"], set()))}
        elif op == "sample":
            status, body = answer(cmd["r"], cmd.get("params", {}))
            return {"status": status, "body": json.dumps(body)}
        else:
            return {"error": "unknown op"}
    return {"ok": True}


def self_signed(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    folder = None
    if "--tls" in sys.argv:
        folder = tempfile.mkdtemp(prefix="fake-service-")
        cert, key = self_signed(folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    try:
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                reply = command(json.loads(line))
            except (ValueError, KeyError) as e:
                reply = {"error": str(e)}
            print(json.dumps(reply), flush=True)
    finally:
        server.shutdown()
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
