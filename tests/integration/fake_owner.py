"""A scripted owner for tests of the real client: it listens on 127.0.0.1,
publishes owner-ipc.json in the data root (0600, written beside and renamed
over), answers the hs1 hello with the real proof, and answers each request:
"list_games" with an empty game list, anything else with NotFound. A request
whose token is not the published one gets AuthenticationFailed. Every
command it receives is appended, one per line, to <root>/requests.log.

    fake_owner.py <data root> <flavor>

Runs until killed.
"""

import hashlib
import hmac
import json
import os
import secrets
import socket
import struct
import sys
import threading
import uuid

DOMAIN_TAG = b"tamctl-hs1-own"
PROTOCOL_VERSION = 1


def proof(token, nonce, epoch, flavor):
    message = b"\0".join([DOMAIN_TAG, nonce.encode(), epoch.encode(), flavor.encode()])
    message += b"\0" + struct.pack("<I", PROTOCOL_VERSION)
    return hmac.new(token.encode(), message, hashlib.sha256).hexdigest()


def send(conn, value):
    conn.sendall(json.dumps(value, separators=(",", ":")).encode() + b"\n")


def serve(conn, record, root, lock):
    with conn:
        lines = conn.makefile("rb")
        hello = json.loads(lines.readline())
        send(conn, {"handshake": "hs1",
                    "proof": proof(record["auth_token"], hello["nonce"], record["epoch"], record["flavor"])})
        for line in lines:
            request = json.loads(line)
            with lock:
                with open(os.path.join(root, "requests.log"), "a") as log:
                    log.write(request["command"] + "\n")
                with open(os.path.join(root, "params.log"), "a") as log:
                    params = json.dumps(request.get("params"), separators=(",", ":"), ensure_ascii=False)
                    log.write(request["command"] + " " + params + "\n")
            if request.get("auth_token") != record["auth_token"]:
                send(conn, {"success": False,
                            "error": {"error": "AuthenticationFailed", "details": {"message": "bad token"}}})
            elif request["command"] == "list_games":
                send(conn, {"success": True, "data": {"games": []}})
            else:
                send(conn, {"success": False, "error": {"error": "NotFound",
                                                        "details": {"entity": "command", "id": request["command"]}}})


def main():
    root, flavor = sys.argv[1], sys.argv[2]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    record = {
        "endpoint": "tcp://127.0.0.1:%d" % listener.getsockname()[1],
        "auth_token": secrets.token_hex(32),
        "pid": os.getpid(),
        "started_at": 1700000000,
        "flavor": flavor,
        "version": "0.1.0",
        "epoch": str(uuid.uuid4()),
        "protocol_version": PROTOCOL_VERSION,
    }
    temporary = os.path.join(root, "owner-ipc.json.tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as out:
        json.dump(record, out)
    os.rename(temporary, os.path.join(root, "owner-ipc.json"))
    lock = threading.Lock()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, record, root, lock), daemon=True).start()


if __name__ == "__main__":
    main()
