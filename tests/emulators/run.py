#!/usr/bin/env python3
"""Start one cloud-service emulator on 127.0.0.1 and serve until killed.

  python3 run.py --service yadisk|onedrive|onedrive_biz --port-file F
                 [--port N]
                 [--tls-cert C --tls-key K]
                 [--untrusted-tls-cert C2 --untrusted-tls-key K2]
                 [--origin-host H] [--verbose]

The chosen port is written to F (atomically) once the server listens.
"""

import argparse
import importlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import core  # noqa: E402
import httpio  # noqa: E402

# Service name -> (module, the module's attribute naming the service class).
SERVICES = {"yadisk": ("yadisk", "SERVICE"),
            "gdrive": ("gdrive", "SERVICE"),
            "onedrive": ("onedrive", "SERVICE"),
            "dropbox": ("dropbox", "SERVICE"),
            "onedrive_biz": ("onedrive", "BUSINESS"),
            "dropbox_biz": ("dropbox_biz", "SERVICE")}


def build_server(service, port=0, tls_cert=None, tls_key=None,
                 origin_host=None, verbose=False, untrusted_cert=None,
                 untrusted_key=None):
    """The service's server, with a second listener of the same emulator
    (`companions`) standing for the storage host that download links
    redirect to: another origin, as with the real services."""
    module_name, attribute = SERVICES[service]
    module = importlib.import_module(module_name)
    emulator = core.Emulator(getattr(module, attribute),
                             origin_host=origin_host)
    handler = emulator.handler_class()
    handler.verbose = verbose
    tls = httpio.make_tls_context(tls_cert, tls_key) if tls_cert else None
    untrusted = httpio.make_tls_context(untrusted_cert, untrusted_key) \
        if untrusted_cert else None
    server = httpio.LoopbackServer(handler, port, tls, untrusted)
    storage = httpio.LoopbackServer(handler, 0, tls, untrusted)
    server.emulator = emulator
    server.companions = [storage]
    emulator.server = server
    emulator.listeners = {"api": server.port, "storage": storage.port}
    return server


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--service", required=True, choices=sorted(SERVICES))
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--untrusted-tls-cert",
                    help="certificate of a CA the clients do not trust, "
                         "shown while POST /_control/tls asks for it")
    ap.add_argument("--untrusted-tls-key")
    ap.add_argument("--origin-host",
                    help="host name for links we hand out (default: the "
                         "request's Host header)")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args(argv)
    if bool(args.tls_cert) != bool(args.tls_key):
        ap.error("--tls-cert and --tls-key go together")
    if bool(args.untrusted_tls_cert) != bool(args.untrusted_tls_key):
        ap.error("--untrusted-tls-cert and --untrusted-tls-key go together")
    if args.untrusted_tls_cert and not args.tls_cert:
        ap.error("--untrusted-tls-cert needs --tls-cert")
    server = build_server(args.service, args.port, args.tls_cert,
                          args.tls_key, args.origin_host, args.verbose,
                          args.untrusted_tls_cert, args.untrusted_tls_key)
    httpio.serve(server, args.port_file)


if __name__ == "__main__":
    main()
