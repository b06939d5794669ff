"""Writes a C++ source holding the given JSON documents as byte arrays.

Usage: embed_specs.py OUTPUT.cpp DOC.json...
Each document is checked to be valid JSON first, so a broken file fails the build, not a lint call.
"""
import json
import os
import sys


def main() -> int:
    out, docs = sys.argv[1], sorted(sys.argv[2:], key=os.path.basename)
    lines = ['#include "qv/specs/embedded.h"', "", "namespace qv::specs {", "namespace {"]
    entries = []
    for i, path in enumerate(docs):
        with open(path, "rb") as f:
            data = f.read()
        json.loads(data.decode("utf-8"))
        body = ",".join(str(b) for b in data)
        lines.append(f"constexpr unsigned char kDoc{i}[] = {{{body},0}};")
        entries.append((os.path.basename(path), i, len(data)))
    lines.append("}  // namespace")
    lines.append("extern const EmbeddedSpec kEmbeddedSpecs[];")
    lines.append("const EmbeddedSpec kEmbeddedSpecs[] = {")
    for name, i, size in entries:
        lines.append(f'  {{"{name}", std::string_view(reinterpret_cast<const char*>(kDoc{i}), {size})}},')
    lines.append('  {"", std::string_view()},')
    lines.append("};")
    lines.append(f"extern const std::size_t kEmbeddedSpecCount;")
    lines.append(f"const std::size_t kEmbeddedSpecCount = {len(entries)};")
    lines.append("}  // namespace qv::specs")
    text = "\n".join(lines) + "\n"
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
