#!/usr/bin/python3
# A stand-in for `signtool sign` that signs for real: every file named
# after the options is given an Authenticode signature by `osslsigncode`
# with the test certificate, in place. The timestamp authority is never
# contacted. Appends its arguments (one JSON array per run) to
# $FAKE_SIGN_LOG.
#   FAKE_SIGN_CERT, FAKE_SIGN_KEY   the certificate and key (PEM)
#   FAKE_SIGN_FAIL                  set: fail as signtool does, exit 1
import json
import os
import subprocess
import sys

def main():
    args = sys.argv[1:]
    with open(os.environ["FAKE_SIGN_LOG"], "a") as log:
        log.write(json.dumps(args) + "\n")
    if os.environ.get("FAKE_SIGN_FAIL"):
        sys.stderr.write("  SignTool Error: No certificates were found that met all the given criteria.\n")
        return 1
    # The files follow the last option, "/v" (a POSIX path starts with "/"
    # too, so options cannot be told from files by their first character).
    files = args[args.index("/v") + 1:]
    for path in files:
        subprocess.run(["osslsigncode", "sign", "-certs", os.environ["FAKE_SIGN_CERT"], "-key",
                        os.environ["FAKE_SIGN_KEY"], "-h", "sha256", "-in", path, "-out", path + ".signed"],
                       check=True, capture_output=True)
        os.replace(path + ".signed", path)
    print("Successfully signed: %d files" % len(files))
    return 0


sys.exit(main())
