"""Writes a C++ source holding JSON documents as byte arrays, for compiling them into a library.

Usage: embed_json.py --include HEADER --namespace NS --type TYPE --array NAME --count NAME
                     OUTPUT.cpp DOC.json...

The array NAME of TYPE ({name, text} records: file name and UTF-8 text) lists the documents sorted
by file name, followed by COUNT. Each document is checked to be valid JSON first, so a broken file
fails the build instead of a call at run time. The output is rewritten only when it changes.
"""
import argparse
import json
import os
import sys


def main() -> int:
    parser = argparse.ArgumentParser()
    for option in ("include", "namespace", "type", "array", "count"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("output")
    parser.add_argument("docs", nargs="*")
    args = parser.parse_args()

    docs = sorted(args.docs, key=os.path.basename)
    lines = [f'#include "{args.include}"', "", f"namespace {args.namespace} {{", "namespace {"]
    entries = []
    for i, path in enumerate(docs):
        with open(path, "rb") as f:
            data = f.read()
        json.loads(data.decode("utf-8"))
        body = ",".join(str(b) for b in data)
        lines.append(f"constexpr unsigned char kDoc{i}[] = {{{body},0}};")
        entries.append((os.path.basename(path), i, len(data)))
    lines.append("}  // namespace")
    lines.append(f"extern const {args.type} {args.array}[];")
    lines.append(f"const {args.type} {args.array}[] = {{")
    for name, i, size in entries:
        lines.append(f'  {{"{name}", std::string_view(reinterpret_cast<const char*>(kDoc{i}), {size})}},')
    lines.append('  {"", std::string_view()},')
    lines.append("};")
    lines.append(f"extern const std::size_t {args.count};")
    lines.append(f"const std::size_t {args.count} = {len(entries)};")
    lines.append(f"}}  // namespace {args.namespace}")
    text = "\n".join(lines) + "\n"
    try:
        with open(args.output, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
