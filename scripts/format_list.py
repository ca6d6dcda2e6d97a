"""The built-in format rows as the sources give them: each format's descriptor
lives in its own source file, and lib/quarnelix/format_list.inc orders them
(a row's position is its format index)."""
import glob
import os
import re

DESCRIPTOR = re.compile(
    r'^extern const FormatDescriptor (\w+) = \{\s*([^,]+),\s*"([^"]*)",\s*"((?:[^"\\]|\\.)*)",\s*"([^"]*)"'
    r'(?:\s*,\s*(\w+))?(?:\s*,\s*(\w+))?', re.M)


def rows(root):
    """Every row in table order: id, flags, name, description, extensions,
    read and write (function names or None) and the file that holds it."""
    found = {}
    for path in glob.glob(os.path.join(root, 'lib', '**', '*.cpp'), recursive=True):
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
        for m in DESCRIPTOR.finditer(text):
            read, write = (None if fn in (None, 'nullptr') else fn for fn in m.group(6, 7))
            found[m.group(1)] = dict(id=m.group(1), flags=m.group(2).strip(), name=m.group(3),
                                     description=m.group(4), extensions=m.group(5), read=read, write=write,
                                     file=os.path.relpath(path, root))
    with open(os.path.join(root, 'lib', 'quarnelix', 'format_list.inc'), encoding='utf-8') as f:
        order = re.findall(r'^/\*\s*\d+\s*\*/\s*FORMAT\((\w+)\)', f.read(), re.M)
    return [found[i] for i in order]
