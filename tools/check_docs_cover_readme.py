#!/usr/bin/env python3
"""Checks that nothing of an older README.md was lost when it was split into docs/.

    tools/check_docs_cover_readme.py [REVISION]

Every paragraph, table row, list item, code block and heading of README.md as it stood at
REVISION must appear, with whitespace normalised, in today's README.md or in one of docs/*.md
(headings: as a heading of any level). REVISION defaults to the commit before the one that
added docs/trackers.md, the README before the split. Prints what is missing; exits 1 if
anything is, 2 on bad input.
"""
import glob
import os
import re
import subprocess
import sys


def git(root, *args):
    return subprocess.run(["git", "-C", root, *args], check=True, capture_output=True,
                          text=True).stdout


def normalise(text):
    return re.sub(r"\s+", " ", text).strip()


def units(markdown):
    """Yields (kind, text) for every heading, paragraph, table row, list item and code block."""
    for block in re.split(r"\n[ \t]*\n", markdown):
        lines = [line for line in block.split("\n") if line.strip()]
        if not lines:
            continue
        if all(line.startswith("    ") or line.startswith("\t") for line in lines):
            yield "code", "\n".join(lines)
            continue
        paragraph, item = [], []

        def flush():
            if paragraph:
                yield "paragraph", "\n".join(paragraph)
                paragraph.clear()
            if item:
                yield "list item", "\n".join(item)
                item.clear()

        for line in lines:
            if line.startswith("#"):
                yield from flush()
                yield "heading", line.lstrip("#")
            elif line.startswith("|"):
                yield from flush()
                yield "table row", line
            elif re.match(r"- |\d+\. ", line):
                yield from flush()
                item.append(line)
            elif item and line[:1] in (" ", "\t"):
                item.append(line)
            else:
                if item:
                    yield from flush()
                paragraph.append(line)
        yield from flush()


def main():
    root = git(os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--show-toplevel").strip()
    if len(sys.argv) > 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if len(sys.argv) == 2:
        revision = sys.argv[1]
    else:
        added = git(root, "log", "--diff-filter=A", "--format=%H", "--", "docs/trackers.md").split()
        if not added:
            print("no commit adds docs/trackers.md; name the revision", file=sys.stderr)
            return 2
        revision = added[-1] + "^"
    try:
        old = git(root, "show", revision + ":README.md")
    except subprocess.CalledProcessError as error:
        print(f"cannot read README.md at {revision}: {error.stderr.strip()}", file=sys.stderr)
        return 2

    pages = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    texts, headings = [], set()
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = f.read()
        texts.append(normalise(text))
        headings.update(normalise(line.lstrip("#")) for line in text.split("\n") if line.startswith("#"))

    checked, missing = 0, []
    for kind, text in units(old):
        checked += 1
        wanted = normalise(text)
        found = wanted in headings if kind == "heading" else any(wanted in t for t in texts)
        if not found:
            missing.append((kind, wanted))
    for kind, text in missing:
        print(f"missing {kind}: {text[:160]}")
    print(f"{checked - len(missing)} of {checked} parts of README.md at {revision} are in README.md or docs/")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
