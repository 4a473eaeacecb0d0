#!/usr/bin/env python3
"""Serves a folder of web pages on 127.0.0.1 alone, so that no other machine reaches them, with
WebAssembly as application/wasm, which browsers require to compile it as it arrives. Prints the
address, then serves until interrupted (Ctrl-C).

Usage: serve_pages.py [--port PORT] FOLDER. The port is 8000 unless given; where 8000 is taken,
any free one. A port given that is taken is an error.
"""

import argparse
import errno
import functools
import http.server
import sys

DEFAULT_PORT = 8000


class PageHandler(http.server.SimpleHTTPRequestHandler):
    """Python's file handler, with the pages' types said whatever the system's MIME table says."""

    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".html": "text/html; charset=utf-8",
        ".js": "text/javascript",
        ".wasm": "application/wasm",
    }


def server_for(folder, port, port_given):
    """The server of folder on 127.0.0.1 at port, or at any free port where the default one is
    taken; None, having said why, where none can be had."""
    handler = functools.partial(PageHandler, directory=folder)
    try:
        return http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    except OSError as error:
        if error.errno == errno.EADDRINUSE and not port_given:
            return server_for(folder, 0, True)
        print("serve_pages.py: cannot serve on 127.0.0.1:%d: %s" % (port, error.strerror),
              file=sys.stderr)
        return None


def main():
    parser = argparse.ArgumentParser(description="Serves FOLDER on 127.0.0.1 alone.")
    parser.add_argument("--port", type=int, help="the port (default %d)" % DEFAULT_PORT)
    parser.add_argument("folder")
    args = parser.parse_args()
    server = server_for(args.folder, DEFAULT_PORT if args.port is None else args.port,
                        args.port is not None)
    if not server:
        return 1
    with server:
        print("Serving the pages at http://127.0.0.1:%d/ (Ctrl-C ends)" % server.server_port,
              flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
