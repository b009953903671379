#!/usr/bin/python3
# A stand-in for the Apple signing tools (`codesign`, `xcrun`) on a system
# that has none: it appends its own name and arguments, as one JSON array,
# to $FAKE_TOOL_LOG and succeeds.
import json
import os
import sys

with open(os.environ["FAKE_TOOL_LOG"], "a") as log:
    log.write(json.dumps([os.path.basename(sys.argv[0])] + sys.argv[1:]) + "\n")
