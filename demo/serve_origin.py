#!/usr/bin/python3
"""Serves a release origin folder read-only over HTTP on 127.0.0.1.

It binds a free loopback port, writes that port into --port-file once it
accepts connections (written beside and renamed, so a reader never sees half
a number), logs one line per request to standard error, and runs until it is
sent SIGTERM or SIGINT. Only GET and HEAD of files inside the folder are
answered; nothing is ever written.
"""
import argparse
import functools
import http.server
import os
import signal
import sys
from pathlib import Path


class OriginHandler(http.server.SimpleHTTPRequestHandler):
    # No directory listings: an origin serves documents, not folders.
    def list_directory(self, path):
        self.send_error(404, "not found")
        return None

    def log_message(self, format, *args):
        sys.stderr.write("origin: " + (format % args) + "\n")


def write_port(port_file, port):
    temp = port_file.with_name(port_file.name + ".tmp")
    temp.write_text(f"{port}\n", encoding="ascii")
    os.replace(temp, port_file)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", type=Path, required=True, help="the folder to serve")
    parser.add_argument("--port-file", type=Path, required=True, help="where to write the chosen port")
    args = parser.parse_args()

    handler = functools.partial(OriginHandler, directory=str(args.dir))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    write_port(args.port_file, server.server_address[1])
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
