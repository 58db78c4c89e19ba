#!/usr/bin/env python3
"""The documentation as a reader meets it.

docs_test.py links SOURCE            every relative link of README.md, CHANGELOG.md and
                                     doc/*.md leads to a file and, with a #, to a heading of it
docs_test.py blocks SOURCE BIN...    every shell block marked `sh runnable` in those pages runs
                                     with status 0, BIN... first on PATH
docs_test.py man SOURCE              every manual page doc/man/NAME.1 is what go-md2man makes of
                                     its source doc/man/NAME.1.md (scripts/man-pages writes them)

The blocks of one page run in order in one scratch folder of their own, so a block may use what
an earlier block of its page wrote. Each check is first shown to catch a fault of its kind on a
small page of its own, so that a check that finds nothing cannot pass for one that found all.
"""

import os
import re
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

RUNNABLE = "sh runnable"
BLOCK_TIMEOUT_SECONDS = 300
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})(.*)$")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
CODE_SPAN = re.compile(r"`[^`]*`")


@dataclass
class Block:
    info: str
    line: int  # of the opening fence
    code: str


def pages(source):
    source = Path(source)
    found = [source / "README.md", source / "CHANGELOG.md", *sorted((source / "doc").glob("*.md"))]
    return [page for page in found if page.exists()]


def split(text):
    """The page's prose (fenced lines blanked, so line numbers hold) and its fenced blocks."""
    prose, blocks = [], []
    fence = None  # (indent, marker, info, first line, lines)
    for number, line in enumerate(text.split("\n"), 1):
        match = FENCE.match(line)
        if fence is None:
            if match:
                fence = (len(match[1]), match[2], match[3].strip(), number, [])
                prose.append("")
            else:
                prose.append(line)
            continue
        indent, marker, info, first, lines = fence
        closing = match and match[2][0] == marker[0] and len(match[2]) >= len(marker)
        if closing and not match[3].strip():
            blocks.append(Block(info, first, "\n".join(l[indent:] for l in lines)))
            fence = None
        else:
            lines.append(line)
        prose.append("")
    return "\n".join(prose), blocks


def slug(heading):
    """The anchor a heading gets: lower case, punctuation dropped, spaces as hyphens."""
    text = CODE_SPAN.sub(lambda span: span[0].strip("`"), heading).lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(page):
    prose, _ = split(page.read_text())
    seen = {}
    for line in prose.split("\n"):
        match = HEADING.match(line)
        if match:
            base = slug(match[1])
            count = seen.get(base, 0)
            seen[base] = count + 1
            yield base if count == 0 else f"{base}-{count}"


def broken_links(page):
    prose, _ = split(page.read_text())
    prose = CODE_SPAN.sub("", prose)
    for match in LINK.finditer(prose):
        target = match[1]
        if re.match(r"^[a-z][a-z0-9+.-]*:", target):
            continue  # another site: not ours to check
        path, _, anchor = target.partition("#")
        linked = (page.parent / path) if path else page
        line = prose.count("\n", 0, match.start()) + 1
        if not linked.exists():
            yield f"{page}:{line}: {target}: no such file"
        elif anchor and linked.suffix == ".md" and anchor not in set(anchors(linked)):
            yield f"{page}:{line}: {target}: no heading with that anchor"


def stale_manual_pages(source):
    for markdown in sorted((Path(source) / "doc" / "man").glob("*.1.md")):
        page = markdown.with_suffix("")
        made = subprocess.run(["go-md2man", "-in", str(markdown)], capture_output=True, text=True)
        if made.returncode != 0:
            yield f"{markdown}: go-md2man failed: {made.stderr.strip()}"
        elif not page.exists() or page.read_text() != made.stdout:
            yield f"{page}: not what its source {markdown.name} gives: run scripts/man-pages"


def failed_blocks(page, bins):
    runnable = [block for block in split(page.read_text())[1] if block.info == RUNNABLE]
    if not runnable:
        return
    env = dict(os.environ, PATH=os.pathsep.join([*map(str, bins), os.environ.get("PATH", "")]))
    with tempfile.TemporaryDirectory(prefix="zel-docs-") as scratch:
        for block in runnable:
            try:
                ran = subprocess.run(["bash", "-euo", "pipefail", "-c", block.code], cwd=scratch,
                                     env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                     text=True, timeout=BLOCK_TIMEOUT_SECONDS)
                status, output = ran.returncode, ran.stdout + ran.stderr
            except subprocess.TimeoutExpired:
                status, output = "none", f"still running after {BLOCK_TIMEOUT_SECONDS} s"
            if status != 0:
                yield (f"{page}:{block.line}: the block ended with status {status}:\n"
                       f"{block.code}\n--- its output:\n{output[-4000:]}")


SAMPLE_LINKS = {
    "README.md": "# Sample\n\n[fine](doc/other.md#a-heading-with-code), [gone](doc/missing.md),\n"
                 "[no such heading](doc/other.md#nowhere), [here](#sample),\n"
                 "`[in code](doc/missing.md)`, [elsewhere](https://example.org/x)\n",
    "doc/other.md": "# Other\n\n## A heading `with` code\n\n```\n# not a heading\n```\n\n"
                    "[up](../README.md), [twice](#other-1) [across\nlines](#other)\n\n# Other\n",
}
SAMPLE_LINKS_BROKEN = {"doc/missing.md: no such file", "doc/other.md#nowhere: no heading"}

SAMPLE_BLOCKS = """# Sample

```sh runnable
echo kept > file
```

````
```sh runnable
exit 7
```
````

```sh
exit 8
```

```sh runnable
test -f file
exit 3
```
"""


def write_sample(folder, files):
    for name, text in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text)


SAMPLE_MANUAL = "% SAMPLE 1\n\n# NAME\n\nsample - a page\n"


def check_catches_faults(mode):
    """The checks on sample pages: what they must find, and only that."""
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        if mode == "man":
            write_sample(folder, {"doc/man/current.1.md": SAMPLE_MANUAL,
                                  "doc/man/stale.1.md": SAMPLE_MANUAL.replace("a page", "a text"),
                                  "doc/man/unmade.1.md": SAMPLE_MANUAL})
            for name in ("current", "stale"):
                made = subprocess.run(["go-md2man", "-in", str(folder / "doc/man/current.1.md")],
                                      capture_output=True, text=True, check=True).stdout
                (folder / "doc/man" / f"{name}.1").write_text(made)
            found = list(stale_manual_pages(folder))
            expected = {"stale.1: not what", "unmade.1: not what"}
        elif mode == "links":
            write_sample(folder, SAMPLE_LINKS)
            found = [problem for page in pages(folder) for problem in broken_links(page)]
            expected = SAMPLE_LINKS_BROKEN
        else:
            write_sample(folder, {"README.md": SAMPLE_BLOCKS})
            found = list(failed_blocks(folder / "README.md", []))
            expected = {"README.md:17: the block ended with status 3"}
        unmatched = [want for want in expected if not any(want in f for f in found)]
        if unmatched or len(found) != len(expected):
            sys.exit(f"the {mode} check misses faults or finds others on its sample:\n"
                     + "\n".join(found) + "\nexpected:\n" + "\n".join(sorted(expected)))


def main(arguments):
    if len(arguments) < 2 or arguments[0] not in ("links", "blocks", "man"):
        sys.exit("usage: docs_test.py links SOURCE | blocks SOURCE BIN... | man SOURCE")
    mode, source = arguments[0], arguments[1]
    bins = [Path(b).resolve() for b in arguments[2:]]
    check_catches_faults(mode)
    if mode == "man":
        problems = list(stale_manual_pages(source))
    else:
        check = broken_links if mode == "links" else lambda page: failed_blocks(page, bins)
        problems = [problem for page in pages(source) for problem in check(page)]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
