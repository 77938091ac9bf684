#!/usr/bin/env python3
"""curl --config lists that send again the requests an emulator journaled.

  python3 latency_replay.py JOURNAL.json PORTS OUT_PREFIX BODY_DIR CA_FILE
                            [RENAMES]

JOURNAL.json is the emulator's GET /_control/journal of one plug-in run;
PORTS maps each listener port to the relay port in front of it
("api=relay,storage=relay" as "8443=9001,8444=9002"). For every listener
that served requests, in the order of its first request, one file
OUT_PREFIX.N.cfg is written: the listener's requests in their order (method,
path and query, the recorded headers, a body of the same length: the same
form or JSON where the journal kept it decoded, else zero bytes), each
followed by `next`, to be sent by one curl process over one kept-alive
connection. Prints one line per file: "N requests". Bodies of binary
requests are files in BODY_DIR, and so is each answer's body
(answer.SEQ), as the plug-in's host writes what it fetches; every request
trusts CA_FILE (options before `next` hold for one request only).

RENAMES, a file of "OLD NEW" lines, replaces OLD by NEW wherever it stands
in a request's path, query values or headers: one-time addresses and
session names (an upload link or session the plug-in has used) become
fresh ones, so that the service does the same work for curl.
"""

import json
import os
import sys
from urllib.parse import quote, urlencode

SKIPPED_HEADERS = {"content-length", "host", "transfer-encoding"}


def body_option(entry, body_dir):
    size = entry.get("body_size", 0)
    if size == 0:
        return None
    if "form" in entry:
        text = urlencode(entry["form"], quote_via=quote)
    elif "json" in entry:
        text = json.dumps(entry["json"], ensure_ascii=False,
                          separators=(",", ":"))
    else:
        text = None
    if text is not None:
        path = os.path.join(body_dir, "body.%d.txt" % entry["seq"])
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        path = os.path.join(body_dir, "zeros.%d" % size)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.truncate(size)
    return 'data-binary = "@%s"' % path


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def main(argv):
    journal_file, ports, prefix, body_dir, ca_file = argv[1:6]
    renames = {}
    if len(argv) > 6:
        with open(argv[6]) as f:
            renames = dict(line.split() for line in f if line.strip())
    relay = {}
    for pair in ports.split(","):
        listener, port = pair.split("=")
        relay[int(listener)] = int(port)
    with open(journal_file) as f:
        entries = json.load(f)["entries"]
    groups = {}
    for entry in entries:
        groups.setdefault(entry["port"], []).append(entry)
    def renamed(text):
        for old, new in renames.items():
            text = text.replace(old, new)
        return text

    for number, (port, group) in enumerate(groups.items()):
        lines = []
        for entry in group:
            query = urlencode({k: renamed(v) for k, v in
                               (entry.get("query") or {}).items()},
                              quote_via=quote)
            url = "https://127.0.0.1:%d%s%s" % (
                relay[port],
                quote(renamed(entry["path"]), safe="/%:@!$&'()*+,;="),
                "?" + query if query else "")
            lines.append("url = %s" % quoted(url))
            lines.append("cacert = %s" % quoted(ca_file))
            if entry["method"] == "HEAD":
                lines.append("head")
            else:
                lines.append("request = %s" % entry["method"])
            for name, value in entry.get("headers", {}).items():
                if name.lower() not in SKIPPED_HEADERS:
                    lines.append("header = %s" % quoted(
                        "%s: %s" % (name, renamed(value))))
            lines.append('header = "Expect:"')
            body = body_option(entry, body_dir)
            if body:
                lines.append(body)
            lines.append("output = %s" % quoted(
                os.path.join(body_dir, "answer.%d" % entry["seq"])))
            lines.append('write-out = "%{http_code}\\n"')
            lines.append("next")
        lines.pop()
        with open("%s.%d.cfg" % (prefix, number), "w") as f:
            f.write("\n".join(lines) + "\n")
        print("%d requests" % len(group))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
