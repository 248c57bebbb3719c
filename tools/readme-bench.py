#!/usr/bin/env python3
"""Places the output of one run of bench/run-bench.sh into the README.

Usage: tools/readme-bench.py BENCH_OUTPUT [README]   (README defaults to the tree's README.md)

The README's measured figures live between the lines `<!-- bench output begins -->` and
`<!-- bench output ends -->`; this replaces what stands between them with the run's output,
word for word, in a fenced block, so that no figure there is ever typed by hand.
"""
import os
import sys

BEGIN = "<!-- bench output begins -->"
END = "<!-- bench output ends -->"


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    output = open(sys.argv[1], encoding="utf-8").read().rstrip("\n")
    if not output.startswith("date: "):
        print(f"{sys.argv[1]}: not the output of bench/run-bench.sh", file=sys.stderr)
        return 1
    readme = sys.argv[2] if len(sys.argv) == 3 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "README.md")
    text = open(readme, encoding="utf-8").read()
    if text.count(BEGIN) != 1 or text.count(END) != 1 or text.index(BEGIN) > text.index(END):
        print(f"{readme}: no single place for the bench output", file=sys.stderr)
        return 1
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    fence = "```"
    while fence in output:
        fence += "`"
    new = f"{head}{BEGIN}\n{fence}text\n{output}\n{fence}\n{END}{tail}"
    temporary = readme + ".new"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(new)
        out.flush()
        os.fsync(out.fileno())
    os.replace(temporary, readme)
    return 0


if __name__ == "__main__":
    sys.exit(main())
