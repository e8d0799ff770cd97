#!/usr/bin/env python3
"""Runs one fake HTTP(S) server until it is killed or its standard input
closes. Prints one JSON line when ready:
{"ready": true, "port": N, "baseUrl": "https://127.0.0.1:N", "ca": "/dir/ca.pem", ...}
"""

import argparse
import json
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

import fakeserver  # noqa: E402
import presets  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--routes", help="routes JSON file")
    parser.add_argument("--routes-json", help="routes as JSON text")
    parser.add_argument("--mirror", metavar="DIR",
                        help="also serve the agent CLI download mirror built from DIR (see README.md)")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", action="store_true", help="serve HTTPS with a test CA")
    parser.add_argument("--ca-out", metavar="DIR", help="folder of the test CA (made when missing)")
    parser.add_argument("--log", metavar="FILE", help="append one JSON line per request")
    parser.add_argument("--no-stdin-watch", action="store_true",
                        help="keep serving when standard input closes")
    args = parser.parse_args()

    routes = {"routes": []}
    if args.routes:
        with open(args.routes, "r", encoding="utf-8") as handle:
            routes = json.load(handle)
    elif args.routes_json:
        routes = json.loads(args.routes_json)
    if isinstance(routes, list):
        routes = {"routes": routes}
    if args.mirror:
        routes["routes"] = list(routes.get("routes") or []) + presets.mirror_routes_from_dir(args.mirror)

    server = fakeserver.FakeServer(routes, tls=args.tls, ca_dir=args.ca_out, log_path=args.log,
                                   host=args.host, port=args.port)
    server.start()
    stop = fakeserver.StopRequest(
        watch_stdin=not args.no_stdin_watch and fakeserver.stdin_is_pipe())
    sys.stdout.write(json.dumps(server.ready_record()) + "\n")
    sys.stdout.flush()
    stop.wait()
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
