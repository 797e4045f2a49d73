#!/usr/bin/env python3
"""Checks that MinGW and Visual C++ lay out the same tables of virtual
methods for the public headers' classes.

An application built with Visual C++ calls the API object's virtual methods
by their slots in the Microsoft table, and the library (built by MinGW)
calls the application's callback object by the slots of the Itanium table:
each class's two tables must have the same methods in the same slots. They
differ, for instance, when a virtual method is overloaded (Visual C++ puts
the overloads together) or the destructor is virtual (one slot there, two
in the Itanium table). clang lays out both (-fdump-vtable-layouts): for the
build's architecture, as <arch>-w64-mingw32 (the Itanium ABI of MinGW) and
as <arch>-pc-windows-msvc. Every polymorphic class of the header's
namespaces is compared, slot by slot, through a class derived from it (a
derived class's constructor emits the table); a class with more than one
table (multiple inheritance) is refused.

  check-vtables.py BUILD_DIR                  the public headers of a
                                              Windows build (its DLLs give
                                              the architecture)
  check-vtables.py --arch ARCH HEADER...      the given headers

Python 3 standard library only; needs clang (Debian: clang).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
sys.path.insert(0, os.path.join(ROOT, 'tools', 'msvcabi'))
import clangast  # noqa: E402  (tools/msvcabi/clangast.py)

# The standard headers the public headers include, for clang in Microsoft
# mode (no Microsoft C++ library here), and the export macro's header.
INCLUDES = [os.path.join(ROOT, 'tools', 'msvcabi', 'include'), os.path.join(ROOT, 'include')]
# The public headers of a build, and the DLL whose machine gives the
# architecture.
HEADERS = ['generated/public/CQuarnWevoTraderApi.h', 'generated/public-md/CQuarnWevoMdApi.h']
DLL = 'kaviquarntraderapi_se.dll'
MACHINES = {0x14c: 'i686', 0x8664: 'x86_64'}
CLANG = shutil.which('clang++') or shutil.which('clang++-14') or 'clang++'

TABLE = re.compile(r"^(Vtable|VFTable) for '([^']+)'(?: in '([^']+)')? \((\d+) entr(?:y|ies)\)\.$")
ENTRY = re.compile(r'^\s*(\d+) \| (.*)$')
ITANIUM_ONLY = re.compile(r'^(offset_to_top \(|vcall_offset \(|vbase_offset \(|.* RTTI$)')
LAYOUT_NAMESPACE = 'kq_layouts'


class CheckError(Exception):
    pass


def machine_of(dll):
    """The architecture of a PE file, from its COFF header."""
    with open(dll, 'rb') as f:
        head = f.read(4096)
    pe = int.from_bytes(head[0x3c:0x40], 'little')
    if head[:2] != b'MZ' or head[pe:pe + 4] != b'PE\0\0':
        raise CheckError('%s is not a Windows DLL' % dll)
    machine = int.from_bytes(head[pe + 4:pe + 6], 'little')
    if machine not in MACHINES:
        raise CheckError('%s is for machine 0x%x' % (dll, machine))
    return MACHINES[machine]


def clang(arch, abi, header, extra, work, name):
    """(clang's command for the ABI, without its output options; the source
    it compiles: the header, then extra)."""
    target = '%s-w64-mingw32' % arch if abi == 'itanium' else '%s-pc-windows-msvc' % arch
    source = os.path.join(work, name + '.cpp')
    with open(source, 'w', encoding='utf-8') as f:
        f.write('#include "%s"\n%s' % (os.path.abspath(header), extra))
    command = [CLANG, '--target=' + target, '-std=c++11', '-fno-rtti', '-fno-exceptions', '-w', '-nostdinc++',
               '-I', os.path.dirname(os.path.abspath(header))]
    for folder in INCLUDES:
        command += ['-isystem', folder]
    if abi == 'microsoft':
        command.append('-fms-compatibility-version=19.00')
    return command, source


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise CheckError('%s failed:\n%s' % (' '.join(command), result.stderr))
    return result.stdout


def polymorphic_classes(arch, header, work):
    """The qualified names of the polymorphic classes defined in the
    namespaces the header opens."""
    with open(header, encoding='utf-8') as f:
        namespaces = sorted(set(re.findall(r'^\s*namespace\s+(\w+)', f.read(), re.M)))
    if not namespaces:
        raise CheckError('%s opens no namespace' % header)
    found = []
    for namespace in namespaces:
        command, source = clang(arch, 'microsoft', header, '', work, 'classes')
        text = run(command + ['-fsyntax-only', source, '-Xclang', '-ast-dump=json',
                              '-Xclang', '-ast-dump-filter=' + namespace])
        for node in clangast.json_objects(text):
            if node.get('kind') == 'NamespaceDecl' and node.get('name') == namespace:
                collect(node, namespace, found)
    return sorted(set(found))


def collect(node, scope, found):
    for inner in node.get('inner', []):
        kind = inner.get('kind')
        if kind == 'NamespaceDecl':
            collect(inner, '%s::%s' % (scope, inner.get('name', '')), found)
        elif kind == 'CXXRecordDecl' and inner.get('completeDefinition') and not inner.get('isImplicit'):
            name = '%s::%s' % (scope, inner['name'])
            if inner.get('definitionData', {}).get('isPolymorphic'):
                found.append(name)
            collect(inner, name, found)


def dumped_tables(text):
    """{(table, in): [slot texts]} of a -fdump-vtable-layouts output; a
    line without a slot number (an adjustment) is part of the slot before
    it, the Itanium table's address markers are left out."""
    tables, current = {}, None
    for line in text.splitlines():
        m = TABLE.match(line)
        if m:
            current = []
            tables.setdefault((m.group(2), m.group(3)), []).append(current)
            continue
        if current is None or not line.strip():
            if not line.strip():
                current = None
            continue
        m = ENTRY.match(line)
        if m:
            current.append(m.group(2).strip())
        elif not re.match(r'^\s*-- .* --$', line):
            if not current:
                raise CheckError('a line of the layouts before any slot: %s' % line)
            current[-1] += ' ' + line.strip()
    return tables


def itanium_slots(name, entries):
    """The virtual methods of an Itanium table (after its offset to top and
    type information)."""
    if len(entries) < 2 or not entries[0].startswith('offset_to_top') or not entries[1].endswith('RTTI'):
        raise CheckError('%s: the Itanium table does not start with its offset to top and type information' % name)
    slots = entries[2:]
    if any(ITANIUM_ONLY.match(slot) for slot in slots):
        raise CheckError('%s: more than one table in the Itanium layout (not compared)' % name)
    return slots


def compare(arch, header):
    """([what differs between the two layouts of the header's polymorphic
    classes], [the classes compared], {class whose layouts agree: slots})."""
    with tempfile.TemporaryDirectory() as work:
        classes = polymorphic_classes(arch, header, work)
        derived = ''.join('struct Layout%d : %s\n{\n    Layout%d();\n};\nLayout%d::Layout%d() {}\n' % (i, c, i, i, i)
                          for i, c in enumerate(classes))
        extra = 'namespace %s\n{\n%s}\n' % (LAYOUT_NAMESPACE, derived)
        layouts = {}
        for abi in ('itanium', 'microsoft'):
            command, source = clang(arch, abi, header, extra, work, 'layouts-' + abi)
            layouts[abi] = dumped_tables(run(command + ['-S', '-emit-llvm', '-o', os.devnull, source,
                                                        '-Xclang', '-fdump-vtable-layouts']))
    differences, agreed = [], {}
    for i, name in enumerate(classes):
        found = slot_differences(name, layouts, '%s::Layout%d' % (LAYOUT_NAMESPACE, i))
        if isinstance(found, int):
            agreed[name] = found
        else:
            differences += found
    return differences, classes, agreed


def slot_differences(name, layouts, layout):
    """The number of slots when the class's two tables (those of the class
    layout derived from it) agree, else what differs."""
    itanium = layouts['itanium'].get((layout, None), [])
    microsoft = [t for (_, within), tables in layouts['microsoft'].items() if within == layout for t in tables]
    if len(itanium) != 1 or len(microsoft) != 1:
        return ['%s: not one table in each ABI (Itanium %d, Microsoft %d)' % (name, len(itanium), len(microsoft))]
    try:
        mingw = itanium_slots(name, itanium[0])
    except CheckError as e:
        return [str(e)]
    msvc = microsoft[0]
    differences = []
    for slot in range(max(len(mingw), len(msvc))):
        a = mingw[slot] if slot < len(mingw) else '(none)'
        b = msvc[slot] if slot < len(msvc) else '(none)'
        if a != b:
            differences.append('%s: slot %d is %s for MinGW, %s for Visual C++' % (name, slot, a, b))
    return differences or len(mingw)


def main(argv):
    if len(argv) >= 3 and argv[0] == '--arch' and argv[1] in MACHINES.values():
        arch, headers = argv[1], argv[2:]
    elif len(argv) == 1:
        arch = machine_of(os.path.join(argv[0], DLL))
        headers = [os.path.join(argv[0], h) for h in HEADERS]
    else:
        print('usage: check-vtables.py BUILD_DIR | --arch i686|x86_64 HEADER...', file=sys.stderr)
        return 2
    failed = False
    for header in headers:
        differences, classes, agreed = compare(arch, header)
        if not classes:
            differences.append('%s: no polymorphic class' % header)
        for name, slots in agreed.items():
            print('ok   %s (%s): %d slots, the same in both ABIs' % (name, arch, slots))
        for difference in differences:
            print('FAIL %s' % difference)
        failed = failed or bool(differences)
    return 1 if failed else 0


if __name__ == '__main__':
    try:
        sys.exit(main(sys.argv[1:]))
    except CheckError as e:
        print('FAIL %s' % e)
        sys.exit(1)
