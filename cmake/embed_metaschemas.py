"""Writes a C++ source holding the JSON Schema meta-schemas as byte arrays.

Usage: embed_metaschemas.py OUTPUT.cpp DOC.json...
Each document is checked to be valid JSON first, so a broken file fails the build.
"""
import json
import os
import sys


def main() -> int:
    out, docs = sys.argv[1], sorted(sys.argv[2:])
    lines = ['#include "qv/platform/json_schema_detail.h"', "", "namespace qv::platform::schema_detail {",
             "namespace {"]
    entries = []
    for i, path in enumerate(docs):
        with open(path, "rb") as f:
            data = f.read()
        json.loads(data.decode("utf-8"))
        body = ",".join(str(b) for b in data)
        lines.append(f"constexpr unsigned char kDoc{i}[] = {{{body},0}};")
        entries.append((os.path.basename(path), i, len(data)))
    lines.append("}  // namespace")
    lines.append("const EmbeddedMetaschema kEmbeddedMetaschemas[] = {")
    for name, i, size in entries:
        lines.append(f'  {{"{name}", std::string_view(reinterpret_cast<const char*>(kDoc{i}), {size})}},')
    lines.append("};")
    lines.append(f"const std::size_t kEmbeddedMetaschemaCount = {len(entries)};")
    lines.append("}  // namespace qv::platform::schema_detail")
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
