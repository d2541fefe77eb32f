#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The tests' own copy of the maker's service: the client API with signed answers over HTTPS
# and HTTP, and installer downloads, for the server access lab tests.
#
# Everything a case changes is in the state folder, read anew for every request:
#   answer.json    what /api/tarnwick/client/<action> answers:
#                  {"answer": {...},        the JSON object before signing
#                   "sign": "valid" | "none" | "empty" | "other-query",
#                   "tamper": {"member": NAME},  one character of that member changed after signing
#                   "pad": COUNT,           a member "padding" of COUNT characters, signed too
#                   "raw": TEXT,            the body as it stands instead (nothing signed)
#                   "delay": SECONDS}       wait before answering
#   files/NAME     the downloads
#   requests.log   one JSON line per request: peer address, scheme, method, path, query
#
# Downloads (NAME is a file in files/):
#   /files/NAME         the file, with its length
#   /slow/NAME          the file in 64 KiB pieces, 40 ms apart
#   /redirect/NAME      302 to /redirect1/NAME, which answers 301 to /files/NAME
#   /liar/NAME          announces half the length and sends all of it
#   /short/NAME         announces the length, sends half and closes
#   /announce-huge      announces 600 MiB, then sends slowly
#   /endless            no length announced, zeros until the client goes (at most 600 MiB)
#
# The signed text is the compact JSON (members sorted, no blanks, UTF-8) of
# {"request": the query as received, "response": the answer without "signature"}, signed
# with RSA PKCS #1 v1.5 over MD5 by the openssl command and the given private key.
import argparse
import base64
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

API_PREFIX = "/api/tarnwick/client/"
CHUNK = 64 * 1024


def signed_text(query, response):
    return json.dumps({"request": query, "response": response}, separators=(",", ":"),
                      sort_keys=True, ensure_ascii=False).encode("utf-8")


def sign(key, data):
    out = subprocess.run(["openssl", "dgst", "-md5", "-sign", key], input=data,
                         stdout=subprocess.PIPE, check=True).stdout
    return base64.b64encode(out).decode("ascii")


def changed_character(text):
    text = str(text)
    if not text:
        return "x"
    first = text[0]
    return ("y" if first == "x" else "x") + text[1:]


class Service:
    def __init__(self, args):
        self.state = args.state
        self.signing_key = args.signing_key
        self.log_lock = threading.Lock()

    def path(self, name):
        return os.path.join(self.state, name)

    def log(self, entry):
        with self.log_lock, open(self.path("requests.log"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    def scenario(self):
        with open(self.path("answer.json")) as f:
            return json.load(f)

    def answer_body(self, query):
        s = self.scenario()
        if "raw" in s:
            return s.get("delay", 0), s["raw"].encode("utf-8")
        answer = dict(s.get("answer", {}))
        if s.get("pad"):
            answer["padding"] = "x" * s["pad"]
        how = s.get("sign", "valid")
        if how in ("valid", "other-query"):
            signed_query = query if how == "valid" else query.replace("r=%7B", "r=%7Bf", 1)
            answer["signature"] = sign(self.signing_key, signed_text(signed_query, answer))
        elif how == "empty":
            answer["signature"] = ""
        tamper = s.get("tamper")
        if tamper:
            member = tamper["member"]
            answer[member] = changed_character(answer.get(member, ""))
        return s.get("delay", 0), json.dumps(answer, ensure_ascii=False).encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    service = None
    scheme = "http"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        parts = urlsplit(self.path)
        self.service.log({"peer": self.client_address[0], "scheme": self.scheme, "method": "GET",
                          "path": parts.path, "query": parts.query, "time": time.time()})
        try:
            if parts.path.startswith(API_PREFIX):
                self.api(parts.query)
            else:
                self.download(parts.path)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, socket.timeout):
            self.close_connection = True

    def send_body(self, body, content_type="application/json"):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def api(self, query):
        delay, body = self.service.answer_body(query)
        if delay:
            time.sleep(delay)
        self.send_body(body)

    def file_bytes(self, name):
        path = os.path.join(self.service.path("files"), os.path.basename(name))
        with open(path, "rb") as f:
            return f.read()

    def redirect(self, code, target):
        self.send_response(code)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def header_block(self, length=None):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()

    def download(self, path):
        kind, _, name = path.lstrip("/").partition("/")
        if kind == "redirect":
            return self.redirect(302, "/redirect1/" + name)
        if kind == "redirect1":
            return self.redirect(301, "/files/" + name)
        if kind == "announce-huge":
            self.header_block(600 * 1024 * 1024)
            for _ in range(200):
                self.wfile.write(b"\0" * CHUNK)
                time.sleep(0.05)
            return
        if kind == "endless":
            self.header_block(None)
            zeros = b"\0" * (1024 * 1024)
            for _ in range(600):
                self.wfile.write(zeros)
            return
        try:
            data = self.file_bytes(name)
        except OSError:
            self.send_error(404)
            return
        if kind == "files":
            self.send_body(data, "application/octet-stream")
        elif kind == "slow":
            self.header_block(len(data))
            for i in range(0, len(data), CHUNK):
                self.wfile.write(data[i:i + CHUNK])
                self.wfile.flush()
                time.sleep(0.04)
        elif kind == "liar":
            self.header_block(len(data) // 2)
            self.wfile.write(data)
            self.close_connection = True
        elif kind == "short":
            self.header_block(len(data))
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
        else:
            self.send_error(404)


class TlsServer(ThreadingHTTPServer):
    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def get_request(self):
        sock, peer = super().get_request()
        # The handshake runs in the request's own thread, on its first read.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), peer


def handler_for(service, scheme):
    return type("Handler_" + scheme, (Handler,), {"service": service, "scheme": scheme})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--https-port", type=int, default=443)
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--signing-key", required=True)
    parser.add_argument("--state", required=True)
    args = parser.parse_args()

    service = Service(args)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    ThreadingHTTPServer.daemon_threads = True
    servers = [TlsServer((args.address, args.https_port), handler_for(service, "https"), context),
               ThreadingHTTPServer((args.address, args.http_port), handler_for(service, "http"))]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("listening", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
