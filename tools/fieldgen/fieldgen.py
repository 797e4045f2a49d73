#!/usr/bin/env python3
"""Generates the field catalogue from its schema.

Reads the structure schema and the package-definition schema (UTF-8 text,
one line per structure or definition) and the list of the members that
carry a secret (one name a line), checks them, and writes:

  include/ZEBFieldStructs.h                 the field structures (public header)
  include/fieldcatalogue/FieldDescribes.h   the descriptors' declarations, FIDs and which
                                            structures hold a secret
  include/fieldcatalogue/FieldDescribes.inc the descriptor objects with their
                                            tables, and the map of package
                                            definitions, in load order
  include/fieldcatalogue/FieldStraightShuffles.h
                                            the straight-line 16-byte shuffles
                                            of each structure (declarations)
  include/fieldcatalogue/FieldTextEnds.h    the zero that ends each text of a
                                            structure handed to an application
  src/FieldStraightShuffles<N>.cpp          the same (definitions), spread
                                            over --straight-parts files so
                                            that they compile in parallel
  src/PackageDefineTable.cpp                the table of package definitions

Any inconsistency in the schema stops the generator with a message naming
the file and line; the build fails with it. Files are rewritten only when
their contents change, so an unchanged schema rebuilds nothing.

Python 3 standard library only.
"""

import argparse
import os
import re
import sys

MAX_MEMBERS = 100           # member slots of a descriptor
MAX_MEMBER_NAME = 59        # characters of a member name (slot of 60)
MAX_STRUCT_NAME = 99        # characters of a structure name (field of 100)
MAX_DESCRIPTION = 101       # bytes of a description in GBK (field of 102)

# type -> (C++ type, type code, size, alignment)
NUMBER_TYPES = {
    'i16': ('int16_t', 'FT_WORD', 2, 2),
    'i32': ('int32_t', 'FT_INT', 4, 4),
    'f64': ('double', 'FT_DOUBLE', 8, 8),
    'i64': ('int64_t', 'FT_INT64', 8, 8),
}

IDENT = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')


class SchemaError(Exception):
    pass


def fail(path, lineno, message):
    raise SchemaError('%s:%d: %s' % (path, lineno, message))


def parse_int(text, path, lineno, what):
    try:
        return int(text, 0)
    except ValueError:
        fail(path, lineno, 'bad %s "%s"' % (what, text))


class Member:
    def __init__(self, name, type_text, size, align, cpp, code, array):
        self.name = name
        self.type_text = type_text
        self.size = size
        self.align = align
        self.cpp = cpp
        self.code = code
        self.array = array
        self.native_offset = 0
        self.wire_offset = 0


class Structure:
    def __init__(self, name, fid, native, wire, count, description, members, lineno):
        self.name = name
        self.fid = fid
        self.native = native
        self.wire = wire
        self.count = count
        self.description = description
        self.members = members
        self.lineno = lineno
        self.gbk = b''


def parse_member(text, path, lineno, struct_name):
    m = re.match(r'^([A-Za-z_][A-Za-z0-9_]*):(c[0-9]+|i16|i32|i64|f64)(?:@([0-9]+)/([0-9]+))?$', text)
    if not m:
        fail(path, lineno, '%s: bad member "%s"' % (struct_name, text))
    name, type_text, stated_native, stated_wire = m.groups()
    if type_text.startswith('c'):
        n = int(type_text[1:])
        if n < 1:
            fail(path, lineno, '%s.%s: a character member needs at least one byte' % (struct_name, name))
        member = Member(name, type_text, n, 1, 'char', 'FT_CHAR', n > 1)
    else:
        cpp, code, size, align = NUMBER_TYPES[type_text]
        member = Member(name, type_text, size, align, cpp, code, False)
    member.stated = None
    if stated_native is not None:
        member.stated = (int(stated_native), int(stated_wire))
    return member


def layout(structure, path):
    """Native offsets by natural alignment, wire offsets back to back."""
    native = 0
    wire = 0
    largest = 1
    for member in structure.members:
        native = (native + member.align - 1) // member.align * member.align
        member.native_offset = native
        member.wire_offset = wire
        native += member.size
        wire += member.size
        largest = max(largest, member.align)
        if member.stated is not None and member.stated != (member.native_offset, member.wire_offset):
            fail(path, structure.lineno,
                 '%s.%s: the schema states native offset %d and wire offset %d, the layout gives %d and %d'
                 % (structure.name, member.name, member.stated[0], member.stated[1],
                    member.native_offset, member.wire_offset))
    native = (native + largest - 1) // largest * largest
    if native != structure.native:
        fail(path, structure.lineno, '%s: the schema states native size %d, the layout gives %d'
             % (structure.name, structure.native, native))
    if wire != structure.wire:
        fail(path, structure.lineno, '%s: the schema states wire length %d, the members add up to %d'
             % (structure.name, structure.wire, wire))


def read_lines(path):
    try:
        with open(path, encoding='utf-8') as f:
            return f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise SchemaError('%s: cannot read: %s' % (path, e))


def parse_structures(path):
    expected = None
    structures = []
    by_name = {}
    line_re = re.compile(r'^(\S+) (\S+) (\S+) (\S+) (\S+) "([^"]*)"((?: \S+)*)$')
    for lineno, line in enumerate(read_lines(path), 1):
        if not line.strip() or line.startswith('#'):
            continue
        if line.startswith('structures '):
            if expected is not None:
                fail(path, lineno, 'the structure count is stated twice')
            expected = parse_int(line.split()[1], path, lineno, 'structure count')
            continue
        m = line_re.match(line)
        if not m:
            fail(path, lineno, 'line is not <name> <FID> <native> <wire> <count> "<description>" <members>')
        name, fid, native, wire, count, description, members_text = m.groups()
        if not IDENT.match(name):
            fail(path, lineno, 'bad structure name "%s"' % name)
        if len(name) > MAX_STRUCT_NAME:
            fail(path, lineno, '%s: name longer than %d characters' % (name, MAX_STRUCT_NAME))
        if name in by_name:
            fail(path, lineno, 'duplicate structure %s (first on line %d)' % (name, by_name[name].lineno))
        fid = parse_int(fid, path, lineno, 'FID')
        if not 0 <= fid <= 0xFFFF:
            fail(path, lineno, '%s: FID 0x%X does not fit in 16 bits' % (name, fid))
        members = [parse_member(t, path, lineno, name) for t in members_text.split()]
        structure = Structure(name, fid, parse_int(native, path, lineno, 'native size'),
                              parse_int(wire, path, lineno, 'wire length'),
                              parse_int(count, path, lineno, 'member count'), description, members, lineno)
        if not members:
            fail(path, lineno, '%s: no members' % name)
        if len(members) != structure.count:
            fail(path, lineno, '%s: the schema states %d members, the line lists %d'
                 % (name, structure.count, len(members)))
        if len(members) > MAX_MEMBERS:
            fail(path, lineno, '%s: more than %d members' % (name, MAX_MEMBERS))
        seen = set()
        for member in members:
            if member.name in seen:
                fail(path, lineno, '%s: duplicate member %s' % (name, member.name))
            seen.add(member.name)
            if len(member.name) > MAX_MEMBER_NAME:
                fail(path, lineno, '%s.%s: member name longer than %d characters'
                     % (name, member.name, MAX_MEMBER_NAME))
        try:
            structure.gbk = description.encode('gbk')
        except UnicodeEncodeError:
            fail(path, lineno, '%s: the description has no GBK form' % name)
        if len(structure.gbk) > MAX_DESCRIPTION:
            fail(path, lineno, '%s: the description takes %d bytes in GBK, at most %d fit'
                 % (name, len(structure.gbk), MAX_DESCRIPTION))
        layout(structure, path)
        structures.append(structure)
        by_name[name] = structure
    if expected is None:
        raise SchemaError('%s: the structure count ("structures N") is missing' % path)
    if expected != len(structures):
        raise SchemaError('%s: the schema states %d structures, it lists %d' % (path, expected, len(structures)))
    return structures, by_name


class PackageDefine:
    def __init__(self, tid, kind, entries, lineno):
        self.tid = tid
        self.kind = kind
        self.entries = entries      # (fid, structure, min, max)
        self.lineno = lineno


INTERNAL_TRANSFER_FID_BASE = 0x10000


def parse_packages(path, by_name):
    expected = None
    packages = []
    entry_re = re.compile(r'^(0x[0-9A-Fa-f]+):([A-Za-z_][A-Za-z0-9_]*):([0-9]+)\.\.([0-9]+)$')
    for lineno, line in enumerate(read_lines(path), 1):
        if not line.strip() or line.startswith('#'):
            continue
        words = line.split()
        if words[0] == 'packages':
            if expected is not None:
                fail(path, lineno, 'the package counts are stated twice')
            if len(words) != 4 or words[2] != 'entries':
                fail(path, lineno, 'expected "packages N entries M"')
            expected = (parse_int(words[1], path, lineno, 'package count'),
                        parse_int(words[3], path, lineno, 'entry count'))
            continue
        if len(words) < 3:
            fail(path, lineno, 'line is not <TID> <kind> <entries>')
        tid = parse_int(words[0], path, lineno, 'TID')
        if not 0 <= tid <= 0xFFFFFFFF:
            fail(path, lineno, 'TID 0x%X does not fit in 32 bits' % tid)
        kind = words[1]
        if kind not in ('request', 'response', 'single'):
            fail(path, lineno, 'unknown kind "%s"' % kind)
        entries = []
        for text in words[2:]:
            m = entry_re.match(text)
            if not m:
                fail(path, lineno, 'bad entry "%s" (expected <FID>:<structure>:<min>..<max>)' % text)
            fid = int(m.group(1), 16)
            name = m.group(2)
            low = int(m.group(3))
            high = int(m.group(4))
            structure = by_name.get(name)
            if structure is None:
                fail(path, lineno, 'TID 0x%X names the unknown structure %s' % (tid, name))
            if fid != structure.fid and fid != INTERNAL_TRANSFER_FID_BASE + structure.fid:
                fail(path, lineno, 'TID 0x%X: entry FID 0x%X is neither the FID 0x%04X of %s nor 0x%X'
                     % (tid, fid, structure.fid, name, INTERNAL_TRANSFER_FID_BASE + structure.fid))
            if high < 1 or low > high:
                fail(path, lineno, 'TID 0x%X: bad bounds %d..%d for %s' % (tid, low, high, name))
            entries.append((fid, structure, low, high))
        packages.append(PackageDefine(tid, kind, entries, lineno))
    if expected is None:
        raise SchemaError('%s: the counts ("packages N entries M") are missing' % path)
    entry_count = sum(len(p.entries) for p in packages)
    if expected != (len(packages), entry_count):
        raise SchemaError('%s: the schema states %d definitions with %d entries, it lists %d with %d'
                          % (path, expected[0], expected[1], len(packages), entry_count))
    return packages


# ---------------------------------------------------------------- output

HEADER_NOTE = '// Generated by tools/fieldgen/fieldgen.py from fieldcatalogue/schema. Do not edit.\n'


def c_string(data):
    """A C string literal holding exactly the given bytes."""
    out = []
    previous_hex = False
    for byte in data:
        ch = chr(byte)
        if byte >= 0x80 or byte < 0x20:
            out.append('\\x%02x' % byte)
            previous_hex = True
            continue
        if previous_hex and ch in '0123456789abcdefABCDEF':
            out.append('" "')
        if ch in '"\\':
            out.append('\\' + ch)
        elif ch == '?':
            out.append('\\?')    # never a trigraph
        else:
            out.append(ch)
        previous_hex = False
    return '"' + ''.join(out) + '"'


def looks_like_password(name):
    """Whether a member's name says it holds a password: "password" in it, in
    any case (Password, OldPassword, BankPassWord, OneTimePassword ...), or
    a name ending in "Pwd" (FutureAccPwd)."""
    low = name.lower()
    return 'password' in low or low.endswith('pwd')


def read_secrets(path, structures):
    """The names of the members that carry a secret, one a line in the
    secret-member list. Refuses a name that no structure has, a name listed
    twice, and a member that looks like a password but is not listed."""
    secrets = {}
    for lineno, line in enumerate(read_lines(path), 1):
        text = line.strip()
        if not text or text.startswith('#'):
            continue
        if not IDENT.match(text):
            fail(path, lineno, 'bad member name "%s"' % text)
        if text in secrets:
            fail(path, lineno, 'the secret member %s is listed twice (first on line %d)' % (text, secrets[text]))
        secrets[text] = lineno
    members = set(m.name for s in structures for m in s.members)
    for name, lineno in secrets.items():
        if name not in members:
            fail(path, lineno, 'the secret member %s is a member of no structure' % name)
    for s in structures:
        for m in s.members:
            if looks_like_password(m.name) and m.name not in secrets:
                raise SchemaError('%s: %s.%s looks like a password but is not listed as a secret member'
                                  % (path, s.name, m.name))
    return frozenset(secrets)


def secret_members(structure, secrets):
    """The members of a structure that carry a secret (their names listed)."""
    return [m for m in structure.members if m.name in secrets]


def holds_secret(structure, secrets):
    return bool(secret_members(structure, secrets))


def describe_name(structure):
    return 'g_%sDescribe' % structure.name


def gen_structs_header(structures):
    out = [HEADER_NOTE,
           '// The field structures: plain records in their native layout (natural\n'
           '// alignment). Character members hold zero-terminated text in a fixed width;\n'
           '// a one-byte member holds a single character.\n\n'
           '#ifndef KQ_ZEBFIELDSTRUCTS_H\n#define KQ_ZEBFIELDSTRUCTS_H\n\n'
           '#include <cstddef>\n#include <cstdint>\n\n']
    for s in structures:
        out.append('// %s (FID 0x%04X)\nstruct %s\n{\n' % (s.description, s.fid, s.name))
        for m in s.members:
            if m.array:
                out.append('    char %s[%d];\n' % (m.name, m.size))
            else:
                out.append('    %s %s;\n' % (m.cpp, m.name))
        out.append('};\n')
        out.append('static_assert(sizeof(%s) == %d, "native size of %s");\n' % (s.name, s.native, s.name))
        for m in s.members:
            out.append('static_assert(offsetof(%s, %s) == %d, "offset of %s::%s");\n'
                       % (s.name, m.name, m.native_offset, s.name, m.name))
        out.append('\n')
    out.append('#endif\n')
    return ''.join(out)


def gen_describes_header(structures, secrets):
    out = [HEADER_NOTE,
           '// The descriptors of the field structures.\n\n'
           '#ifndef KQ_FIELDCATALOGUE_FIELDDESCRIBES_H\n#define KQ_FIELDCATALOGUE_FIELDDESCRIBES_H\n\n'
           '#include "ZEBFieldStructs.h"\n#include "datastruct/CFieldDescribe.h"\n\n'
           'const int kFieldDescribeCount = %d;\n\n' % len(structures)]
    for s in structures:
        out.append('extern CFieldDescribe %s;\n' % describe_name(s))
    out.append('\n// Every descriptor, in load order.\nextern CFieldDescribe* const g_FieldDescribes[kFieldDescribeCount];\n')
    out.append('\n// The field identifier (FID) of each structure.\n')
    for s in structures:
        out.append('const uint32_t FID_%s = 0x%04X;\n' % (s.name, s.fid))
    out.append('\n// Whether a structure has a member that carries a secret (a password, an\n'
               '// authentication code, a key, a token...: the members listed in\n'
               '// fieldcatalogue/schema/secrets.schema): a copy of one that the library\n'
               '// decodes or makes is wiped once used.\n'
               'template <class T>\ninline constexpr bool kFieldHoldsSecret = false;\n')
    for s in structures:
        if holds_secret(s, secrets):
            out.append('template <>\ninline constexpr bool kFieldHoldsSecret<%s> = true;\n' % s.name)
    out.append('\n#endif\n')
    return ''.join(out)


def gen_text_ends_header(structures):
    """TerminateTexts for each structure: a zero stored in the last byte of
    each character array (members of one character are single characters,
    not texts), at offsets the compiler knows; and the same by descriptor."""
    out = [HEADER_NOTE,
           '// Ends the texts of a field structure that the library hands to an\n'
           '// application: the last byte of every character array becomes zero, so a\n'
           '// text that fills its whole width is cut to one character less and never\n'
           '// runs on into the member behind it. A member of one byte is a single\n'
           '// character and stays as it is; so does every other byte. One overload\n'
           '// per structure, its stores at constant offsets.\n\n'
           '#ifndef KQ_FIELDCATALOGUE_FIELDTEXTENDS_H\n#define KQ_FIELDCATALOGUE_FIELDTEXTENDS_H\n\n'
           '#include "fieldcatalogue/FieldDescribes.h"\n\n']
    for s in structures:
        texts = [m for m in s.members if m.array]
        if not texts:
            out.append('inline void TerminateTexts(%s*)\n{\n}\n\n' % s.name)
            continue
        out.append('inline void TerminateTexts(%s* p)\n{\n' % s.name)
        for m in texts:
            out.append('    p->%s[%d] = 0;\n' % (m.name, m.size - 1))
        out.append('}\n\n')
    out.append('// TerminateTexts on a structure that may be absent (null), which it returns.\n'
               'template <class T>\ninline T* TerminatedTexts(T* p)\n{\n'
               '    if (p != nullptr)\n        TerminateTexts(p);\n    return p;\n}\n\n')
    out.append('// The same through a pointer to any structure, by its descriptor, in the\n'
               '// order of g_FieldDescribes: for checks over the whole catalogue.\n'
               'template <class T>\nvoid TerminateTextsOf(void* p)\n{\n'
               '    TerminateTexts(static_cast<T*>(p));\n}\n\n'
               'struct TTextEnds\n{\n    const CFieldDescribe* pDescribe;\n    void (*pTerminate)(void*);\n};\n\n'
               'inline constexpr TTextEnds g_TextEnds[kFieldDescribeCount] = {\n')
    for s in structures:
        out.append('    {&%s, &TerminateTextsOf<%s>},\n' % (describe_name(s), s.name))
    out.append('};\n\n#endif\n')
    return ''.join(out)


def straight_name(structure):
    return 'g_%sStraightShuffle' % structure.name


def gen_builders(structures):
    """The members of each structure and the descriptor the compiler builds
    from them (kMembersOf..., kBuildOf...), for inside an unnamed namespace."""
    out = []
    for s in structures:
        if s.members:
            out.append('constexpr TMemberInit kMembersOf%s[] = {\n' % s.name)
            for m in s.members:
                out.append('    {%s, offsetof(%s, %s), sizeof(%s::%s), "%s"},\n'
                           % (m.code, s.name, m.name, s.name, m.name, m.name))
            out.append('};\n')
        members = 'kMembersOf%s, %d' % (s.name, len(s.members)) if s.members else 'nullptr, 0'
        out.append('constexpr CFieldDescribeBuilder kBuildOf%s(0x%04X, sizeof(%s), "%s", %s, %s);\n'
                   % (s.name, s.fid, s.name, s.name, c_string(s.gbk), members))
    return out


def gen_straight_header(structures):
    out = [HEADER_NOTE,
           '// The straight-line 16-byte shuffles of each field structure, defined in\n'
           '// the FieldStraightShuffles sources; each descriptor points at its own.\n\n'
           '#ifndef KQ_FIELDCATALOGUE_FIELDSTRAIGHTSHUFFLES_H\n#define KQ_FIELDCATALOGUE_FIELDSTRAIGHTSHUFFLES_H\n\n'
           '#include "datastruct/CFieldDescribe.h"\n\n']
    for s in structures:
        out.append('void %s(int kind, char* to, const char* from);\n' % straight_name(s))
    out.append('\n#endif\n')
    return ''.join(out)


def gen_straight_part(structures):
    """One source of straight-line shuffles: the descriptors of its structures
    are built by the compiler once more here (the same computation as in the
    catalogue, so the same chunks), and their code is unrolled from them."""
    out = [HEADER_NOTE,
           '// The straight-line 16-byte shuffles of some of the field structures.\n\n'
           '#include "ZEBFieldStructs.h"\n'
           '#include "datastruct/CFieldDescribeBuilder.h"\n'
           '#include "datastruct/CFieldDescribeStraight.h"\n'
           '#include "fieldcatalogue/FieldStraightShuffles.h"\n\n'
           '#include <cstddef>\n\n'
           'namespace\n{\n\n']
    out.extend(gen_builders(structures))
    out.append('\n} // namespace\n\n')
    for s in structures:
        out.append('void %s(int kind, char* to, const char* from)\n{\n'
                   '    CFieldDescribeStraight<kBuildOf%s>::Shuffle(kind, to, from);\n}\n'
                   % (straight_name(s), s.name))
    return ''.join(out)


def straight_parts(structures, parts):
    """The structures split into parts of about the same total size."""
    buckets = [[] for _ in range(parts)]
    sizes = [0] * parts
    for s in sorted(structures, key=lambda s: -(s.native + s.wire)):
        k = sizes.index(min(sizes))
        buckets[k].append(s)
        sizes[k] += s.native + s.wire
    order = {s.name: i for i, s in enumerate(structures)}
    return [sorted(b, key=lambda s: order[s.name]) for b in buckets]


def gen_describes_inc(structures):
    out = [HEADER_NOTE,
           '// The descriptors of the field structures (constant data), then the map of\n'
           '// package definitions: included once per library by its globals, so that the\n'
           '// map is built after them at load and destroyed first at unload.\n\n'
           '#include "fieldcatalogue/FieldDescribes.h"\n'
           '#include <cstddef>\n'
           '#include "datastruct/CFieldDescribeBuilder.h"\n'
           '#include "fieldcatalogue/FieldStraightShuffles.h"\n'
           '#include "wevoprotocol/CWEVOPackageDefineMap.h"\n\n']
    # Each descriptor is computed by the compiler (where the compiler can be
    # told, it must) and lands in the library as initialised data: no
    # constructor runs at load and nothing is allocated. The compiler builds
    # it in slots of fixed capacity (kBuildOf..., only ever read by the
    # compiler, so never emitted), then its tables are copied into constant
    # storage of their exact size (kTablesOf...) that the descriptor points at,
    # and at the straight-line shuffles of its layout.
    out.append('#if defined(__clang__)\n'
               '#define KQ_CONSTANT_INIT [[clang::require_constant_initialization]]\n'
               '#elif defined(__GNUC__)\n'
               '#define KQ_CONSTANT_INIT __constinit\n'
               '#else\n'
               '#define KQ_CONSTANT_INIT\n'
               '#endif\n\n'
               'namespace\n{\n\n')
    for s in structures:
        build = 'kBuildOf%s' % s.name
        out.extend(gen_builders([s]))
        out.append('constexpr TFieldDescribeTables<%s.GetMemberCount(), %s.GetMoveCount(), %s.GetLongRunCount(),\n'
                   '                               %s.GetShuffleChunkCount(), %s.GetPermuteChunkCount()>\n'
                   '    kTablesOf%s(%s);\n\n' % (build, build, build, build, build, s.name, build))
    out.append('} // namespace\n\n')
    for s in structures:
        out.append('KQ_CONSTANT_INIT CFieldDescribe %s(kBuildOf%s, kTablesOf%s.Tables(), &%s);\n'
                   % (describe_name(s), s.name, s.name, straight_name(s)))
    out.append('\nCFieldDescribe* const g_FieldDescribes[kFieldDescribeCount] = {\n')
    for s in structures:
        out.append('    &%s,\n' % describe_name(s))
    out.append('};\n\n')
    out.append('// Built after the last descriptor, torn down first.\n'
               'CWEVOPackageDefineMap g_PackageDefineMap(PackageDefineTable, kPackageDefineCount);\n')
    return ''.join(out)


def gen_package_table(packages):
    entries = sum(len(p.entries) for p in packages)
    out = [HEADER_NOTE,
           '// The table of package definitions: per TID the fields a package carries,\n'
           '// with their bounds. Constant data, initialised before any code runs.\n\n'
           '#include "fieldcatalogue/FieldDescribes.h"\n'
           '#include "fieldcatalogue/TPackageDefine.h"\n'
           '#include "fieldcatalogue/TPackageFieldDefine.h"\n\n'
           'static_assert(kPackageDefineCount == %d, "number of package definitions");\n\n' % len(packages),
           'namespace\n{\n\n'
           '// The field lists of all records, back to back in table order.\n'
           'TPackageFieldDefine g_PackageFieldDefines[%d] = {\n' % entries]
    for p in packages:
        out.append('    // 0x%X %s\n' % (p.tid, p.kind))
        for fid, s, low, high in p.entries:
            out.append('    {0x%04X, &%s, %d, %d},\n' % (fid, describe_name(s), low, high))
    out.append('};\n\n}\n\nTPackageDefine PackageDefineTable[kPackageDefineCount] = {\n')
    index = 0
    for p in packages:
        out.append('    {0x%X, %d, &g_PackageFieldDefines[%d]},\n' % (p.tid, len(p.entries), index))
        index += len(p.entries)
    out.append('};\n')
    return ''.join(out)


def write_if_changed(path, text):
    data = text.encode('utf-8')
    try:
        with open(path, 'rb') as f:
            if f.read() == data:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(data)
    os.replace(tmp, path)


def schema_arguments(description):
    """The command line of a generator that reads the structure and package
    schemas and writes under an output directory."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument('--fields', required=True, help='structure schema')
    parser.add_argument('--packages', required=True, help='package-definition schema')
    parser.add_argument('--out', required=True, help='output directory')
    return parser


def read_schemas(fields_path, packages_path):
    """The structures, in schema order and by name, and the package
    definitions; SchemaError on any inconsistency."""
    structures, by_name = parse_structures(fields_path)
    return structures, by_name, parse_packages(packages_path, by_name)


def main():
    parser = schema_arguments('Generate the field catalogue from its schema.')
    parser.add_argument('--secrets', required=True, help='list of the members that carry a secret')
    parser.add_argument('--straight-parts', type=int, default=1,
                        help='number of sources the straight-line shuffles are spread over')
    args = parser.parse_args()
    try:
        structures, _by_name, packages = read_schemas(args.fields, args.packages)
        secrets = read_secrets(args.secrets, structures)
    except SchemaError as e:
        sys.stderr.write('fieldgen: error: %s\n' % e)
        return 1

    inc = os.path.join(args.out, 'include')
    src = os.path.join(args.out, 'src')
    write_if_changed(os.path.join(inc, 'ZEBFieldStructs.h'), gen_structs_header(structures))
    write_if_changed(os.path.join(inc, 'fieldcatalogue', 'FieldDescribes.h'), gen_describes_header(structures, secrets))
    write_if_changed(os.path.join(inc, 'fieldcatalogue', 'FieldDescribes.inc'), gen_describes_inc(structures))
    write_if_changed(os.path.join(src, 'PackageDefineTable.cpp'), gen_package_table(packages))
    write_if_changed(os.path.join(inc, 'fieldcatalogue', 'FieldStraightShuffles.h'), gen_straight_header(structures))
    write_if_changed(os.path.join(inc, 'fieldcatalogue', 'FieldTextEnds.h'), gen_text_ends_header(structures))
    for k, part in enumerate(straight_parts(structures, max(1, args.straight_parts))):
        write_if_changed(os.path.join(src, 'FieldStraightShuffles%d.cpp' % k), gen_straight_part(part))
    return 0


if __name__ == '__main__':
    sys.exit(main())
