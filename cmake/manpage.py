#!/usr/bin/env python3
"""Writes the manual page of plugin-host, gzipped, from its help text.

  manpage.py PLUGIN-HOST OUTPUT.1.gz

Each "Heading:" paragraph of the help becomes a section; the text is kept
as it is laid out (no filling), so the page reads like the help.
"""
import gzip
import os
import subprocess
import sys


def roff(line):
    text = line.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def main():
    program, output = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.dirname(output), exist_ok=True)
    run = lambda *args: subprocess.run([program, *args], check=True, capture_output=True, text=True).stdout
    version = run("--version").strip().split()[-1]
    help_text = run("--help").rstrip("\n").split("\n")

    sections = {"Usage:": "SYNOPSIS", "Commands:": "COMMANDS", "Options:": "OPTIONS", "Examples:": "EXAMPLES",
                "Files:": "FILES", "Environment:": "ENVIRONMENT"}
    page = ['.TH PLUGIN-HOST 1 "" "plugin-host %s" "User Commands"' % version,
            ".SH NAME", "plugin-host \\- load a storage plug-in and drive it from the command line"]
    current = None
    previous = ""
    for line in help_text:
        heading = sections.get(line.strip())
        # An unindented paragraph after a synopsis or a list is prose.
        prose = line and not line.startswith(" ") and not previous and current in ("SYNOPSIS", "COMMANDS", "OPTIONS", "EXAMPLES", "FILES", "ENVIRONMENT")
        if line.startswith("Exit status:"):
            heading = "EXIT STATUS"
        elif prose and not heading:
            heading = "DESCRIPTION" if current == "SYNOPSIS" else "NOTES"
        if heading:
            if current:
                page.append(".fi")
            page += [".SH " + heading, ".nf"]
            current = heading
            previous = line
            if line.strip() in sections:
                continue
        page.append(roff(line) if line else "")
        previous = line
    page.append(".fi")
    with gzip.GzipFile(output, "wb", mtime=0) as out:
        out.write(("\n".join(page) + "\n").encode("utf-8"))


if __name__ == "__main__":
    main()
