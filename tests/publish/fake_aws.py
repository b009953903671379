#!/usr/bin/python3
# A stand-in for the cloud provider's command-line client, put first on the
# PATH of the client's child only. It appends its arguments (one JSON array
# per run) to $FAKE_AWS_LOG, keeps objects as files under $FAKE_AWS_STORE
# and answers as the real client does: JSON on standard output, the
# recognised failure texts on standard error, exit 254 for a service error.
#   FAKE_AWS_FAIL   "<operation>[:<key>]" (or "<operation>:*"): that run
#                   fails with exit 1 and ten bytes on standard error
#   FAKE_AWS_ENV    a variable name whose presence in the environment is
#                   recorded in the log as {"env": name, "set": bool}
import json
import os
import sys


def arg(args, name):
    return args[args.index(name) + 1] if name in args else None


def log(entry):
    with open(os.environ["FAKE_AWS_LOG"], "a") as out:
        out.write(json.dumps(entry) + "\n")


def store_path(key):
    return os.path.join(os.environ["FAKE_AWS_STORE"], key)


def main():
    args = sys.argv[1:]
    log(args)
    watched = os.environ.get("FAKE_AWS_ENV")
    if watched:
        log({"env": watched, "set": watched in os.environ})
    operation = args[1] if len(args) > 1 else ""
    key = arg(args, "--key") or ""
    fail = os.environ.get("FAKE_AWS_FAIL", "")
    if fail and (fail == operation or fail == operation + ":" + key or fail == operation + ":*"):
        sys.stderr.write("0123456789")
        return 1
    if operation == "head-object":
        path = store_path(key)
        if not os.path.isfile(path):
            sys.stderr.write("An error occurred (404) when calling the HeadObject operation: Not Found")
            return 254
        print(json.dumps({"ContentLength": os.path.getsize(path), "ETag": "\"x\""}))
        return 0
    if operation == "get-object":
        path = store_path(key)
        if not os.path.isfile(path):
            sys.stderr.write("An error occurred (NoSuchKey) when calling the GetObject operation")
            return 254
        with open(path, "rb") as src, open(args[-1], "wb") as dst:
            dst.write(src.read())
        print(json.dumps({"ContentLength": os.path.getsize(path)}))
        return 0
    if operation == "put-object":
        path = store_path(key)
        if "--if-none-match" in args and os.path.isfile(path):
            sys.stderr.write("An error occurred (PreconditionFailed) when calling the PutObject operation: 412")
            return 254
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(arg(args, "--body"), "rb") as src, open(path, "wb") as dst:
            dst.write(src.read())
        print(json.dumps({"ETag": "\"x\""}))
        return 0
    if operation == "create-invalidation":
        print(json.dumps({"Location": "x", "Invalidation": {"Id": "I2FAKEINVALIDATION", "Status": "InProgress"}}))
        return 0
    sys.stderr.write("unknown operation")
    return 252


sys.exit(main())
