#!/usr/bin/python3
# A stand-in for the cloud client's key service calls, backed by an Ed25519
# key that `openssl` holds in a PEM file. It appends one JSON line per run
# to $FAKE_KMS_LOG: its arguments, its working directory, the files there
# and whether the endpoint override variables reached it.
#   FAKE_KMS_KEY        the key whose public half get-public-key answers
#   FAKE_KMS_SIGN_KEY   the key sign uses (default FAKE_KMS_KEY)
#   FAKE_KMS_FAIL       "<operation>": that run writes 300 bytes on
#                       standard error and exits 255
#   FAKE_KMS_ANSWER     "<operation>:<json>": that run prints this answer
import base64
import json
import os
import subprocess
import sys


def openssl(*args):
    return subprocess.run(["openssl", *args], check=True, capture_output=True).stdout


def main():
    args = sys.argv[1:]
    operation = args[1] if len(args) > 1 else ""
    with open(os.environ["FAKE_KMS_LOG"], "a") as log:
        log.write(json.dumps({
            "args": args,
            "cwd": os.getcwd(),
            "files": sorted(os.listdir(".")),
            "endpoint_env": [n for n in ("AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_KMS") if n in os.environ],
        }) + "\n")
    if os.environ.get("FAKE_KMS_FAIL") == operation:
        sys.stderr.write("x" * 300)
        return 255
    canned = os.environ.get("FAKE_KMS_ANSWER", "")
    if canned.startswith(operation + ":"):
        print(canned[len(operation) + 1:])
        return 0
    key = os.environ["FAKE_KMS_KEY"]
    if operation == "get-public-key":
        der = openssl("pkey", "-in", key, "-pubout", "-outform", "DER")
        print(json.dumps({"KeyId": "arn:fake", "PublicKey": base64.b64encode(der).decode(), "KeySpec": "ECC_NIST_EDWARDS25519"}))
        return 0
    if operation == "sign":
        message = args[args.index("--message") + 1]
        assert message.startswith("fileb://")
        sign_key = os.environ.get("FAKE_KMS_SIGN_KEY", key)
        signature = openssl("pkeyutl", "-sign", "-inkey", sign_key, "-rawin", "-in", message[len("fileb://"):])
        print(json.dumps({"KeyId": "arn:fake", "Signature": base64.b64encode(signature).decode(),
                          "SigningAlgorithm": "ED25519_SHA_512"}))
        return 0
    sys.stderr.write("unknown operation")
    return 252


sys.exit(main())
