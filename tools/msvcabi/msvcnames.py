#!/usr/bin/env python3
"""Writes a Windows DLL's exports in both C++ ABIs, from the toolchains.

The DLL's own module-definition file (<folder>/<library>.def) names the API
class's exported members in MinGW's (Itanium) form. This adds the same
members in the Microsoft form, the names an application built with Visual
C++ or clang-cl imports, and makes that application's import library:

  --def OUT    the module-definition file the DLL is linked with: the
               library's own, then each Microsoft name as an alias of the
               code it names (the constructors and the table of virtual
               methods through the library's Microsoft forms,
               platform/win/MsvcSpecialMembers.h; the other members are the
               same code in both ABIs)
  --lib OUT    the Microsoft import library (<library>.lib) of the
               Microsoft names, made with llvm-dlltool; OUT.def lists them,
               each with the MinGW names of its member after a ';'

No name is written by hand here. The exported members are read from the
public header itself (clang's syntax tree of the class, for the Microsoft
target): every member function the header declares without defining it,
other than a pure virtual method (called through the table), and the table
of virtual methods when the class has one. Each is then used once from
tools/msvcabi/MemberUse.cpp, compiled by clang for the Microsoft target and
by the MinGW compiler; the one name each object imports is that member's
name in each ABI (the table's: the one an object that defines a
constructor defines). The build stops when:

  - the header declares a member that has no Microsoft form here (one that
    behaves alike in both ABIs or has code of its own in the library): the
    default and copy constructors, a destructor that is not virtual, the
    copy assignment operator and static functions have one; another
    constructor, a virtual destructor, a virtual method with a body in the
    library, any other member function or a static data member has none;
  - the library's file does not export a member's MinGW name, or exports a
    name that is no member's.

  msvcnames.py --arch x86_64 --clang clang++ --mingw-cxx x86_64-w64-mingw32-g++-posix
               --nm llvm-nm --dlltool llvm-dlltool --public-dir DIR
               --header CQuarnWevoTraderApi.h --class zrn_kavi::CQuarnWevoTraderApi
               --thunks kq_msvc_traderapi
               --library-def traderapi/kaviquarntraderapi_se.def --def OUT --lib OUT

Python 3 standard library only.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

import clangast

HERE = os.path.dirname(os.path.abspath(__file__))
MEMBER_USE = os.path.join(HERE, 'MemberUse.cpp')
# The standard headers the public headers include, for clang in Microsoft
# mode (no Microsoft C++ library here).
STAND_IN_INCLUDE = os.path.join(HERE, 'include')

# What each kind of member's Microsoft name is an alias of: 'thunk:<suffix>'
# for the library's own Microsoft form (<thunks><suffix>), 'mingw' for the
# member's MinGW name (the same code).
ALIASES = {
    'CTOR': 'thunk:_ctor',
    'COPY_CTOR': 'thunk:_copy_ctor',
    'DTOR': 'mingw',
    'ASSIGN': 'mingw',
    'STATIC': 'mingw',
    'VFTABLE': 'thunk:_vftable',
}

# llvm-dlltool's machine names.
MACHINES = {'x86_64': 'i386:x86-64', 'i686': 'i386'}

# Declarations inside a class that are no member an application links to.
NOT_LINKED = ('AccessSpecDecl', 'FieldDecl', 'IndirectFieldDecl', 'FriendDecl', 'TypedefDecl', 'TypeAliasDecl',
              'TypeAliasTemplateDecl', 'EnumDecl', 'CXXRecordDecl', 'ClassTemplateDecl', 'StaticAssertDecl',
              'UsingDecl', 'UsingShadowDecl', 'FunctionTemplateDecl')


class NamesError(Exception):
    pass


class Member(object):
    """An exported member: its kind (a key of ALIASES), what the header
    says of it, and for a static function its name and, when the name is
    overloaded, its type."""

    def __init__(self, kind, text, name=None, type_text=None):
        self.kind = kind
        self.text = text
        self.name = name
        self.type_text = type_text
        self.msvc = None
        self.mingw = None


def symbols(nm, obj, defined):
    """The external symbols an object defines (defined=True) or imports."""
    flag = '--defined-only' if defined else '--undefined-only'
    out = subprocess.run([nm, flag, '--extern-only', '--format=just-symbols', obj],
                         check=True, capture_output=True, text=True).stdout
    return [line.strip() for line in out.splitlines() if line.strip()]


def msvc_flags(args):
    return ['--target=%s-pc-windows-msvc' % args.arch, '-fms-compatibility-version=19.00', '-isystem',
            STAND_IN_INCLUDE]


def class_declaration(args, work):
    """The class's definition in clang's syntax tree (JSON), as the header
    gives it to a Microsoft compiler, and the ids of its members that the
    header defines outside the class."""
    source = os.path.join(work, 'header.cpp')
    with open(source, 'w', encoding='utf-8') as f:
        f.write('#include <%s>\n' % args.header)
    result = subprocess.run([args.clang] + msvc_flags(args) + [
        '-std=c++11', '-fsyntax-only', '-w', '-I', args.public_dir, source,
        '-Xclang', '-ast-dump=json', '-Xclang', '-ast-dump-filter=' + args.cls], capture_output=True, text=True)
    if result.returncode != 0:
        raise NamesError('%s does not compile as Microsoft C++:\n%s' % (args.header, result.stderr))
    found, defined_outside = [], set()
    name = args.cls.rsplit('::', 1)[1]
    for node in clangast.json_objects(result.stdout):
        if node.get('kind') == 'CXXRecordDecl' and node.get('name') == name and node.get('completeDefinition'):
            found.append(node)
        elif 'previousDecl' in node and has_body(node):
            defined_outside.add(node['previousDecl'])
    if len(found) != 1:
        raise NamesError('%s defines %d classes %s, not one' % (args.header, len(found), args.cls))
    return found[0], defined_outside


def has_body(node):
    return any(inner.get('kind') == 'CompoundStmt' for inner in node.get('inner', []))


def parameter_types(node):
    return [inner['type']['qualType'] for inner in node.get('inner', []) if inner.get('kind') == 'ParmVarDecl']


def plain_type(node):
    """A function's type without its calling convention (the uses are
    compiled with the default one, cdecl)."""
    type_text = node['type'].get('desugaredQualType', node['type']['qualType'])
    return re.sub(r'\s*__attribute__\(\(\w+\)\)', '', type_text)


def exported_members(args, record, defined_outside):
    """[Member] of the class, in the header's order, the table last; a
    NamesError for a member that has no Microsoft form here."""
    members, refused = [], []
    copy_parameter = 'const %s &' % args.cls
    statics = [m.get('name') for m in record.get('inner', [])
               if m.get('kind') == 'CXXMethodDecl' and m.get('storageClass') == 'static']
    for node in record.get('inner', []):
        kind = node.get('kind', '')
        what = '%s %s' % (kind, node.get('name', ''))
        if node.get('isImplicit') or kind.endswith('Attr') or kind in NOT_LINKED:
            continue
        if kind == 'VarDecl':
            if not node.get('init'):
                refused.append('%s (a static data member): no Microsoft form of data is made' % node['name'])
            continue
        if kind not in ('CXXMethodDecl', 'CXXConstructorDecl', 'CXXDestructorDecl', 'CXXConversionDecl'):
            refused.append('%s: a member of a kind this generator does not know' % what)
            continue
        # Defined in the header (inline, defaulted or deleted), or called
        # through the table only: not exported.
        if (has_body(node) or node.get('explicitlyDefaulted') or node.get('explicitlyDeleted') or
                node['id'] in defined_outside or node.get('pure')):
            continue
        text = '%s: %s' % (node['name'], node['type']['qualType'])
        parameters = parameter_types(node)
        if kind == 'CXXConstructorDecl':
            if not parameters:
                members.append(Member('CTOR', text))
            elif parameters == [copy_parameter]:
                members.append(Member('COPY_CTOR', text))
            else:
                refused.append('%s: the library has a Microsoft form of the default and copy constructors only '
                               '(a Microsoft constructor returns its object)' % text)
        elif kind == 'CXXDestructorDecl':
            if node.get('virtual'):
                refused.append('%s: a virtual destructor has other slots in the two ABIs\' tables' % text)
            else:
                members.append(Member('DTOR', text))
        elif node.get('storageClass') == 'static':
            overloaded = statics.count(node['name']) > 1
            members.append(Member('STATIC', text, node['name'], plain_type(node) if overloaded else None))
        elif node.get('virtual'):
            refused.append('%s: a virtual method defined in the library has no Microsoft name here' % text)
        elif node['name'] == 'operator=' and parameters == [copy_parameter]:
            members.append(Member('ASSIGN', text))
        else:
            refused.append('%s: a member function other than the copy assignment has no Microsoft form here' % text)
    if refused:
        raise NamesError('%s in %s has members without a Microsoft name:\n  %s' % (
            args.cls, args.header, '\n  '.join(refused)))
    if record.get('definitionData', {}).get('isPolymorphic'):
        members.append(Member('VFTABLE', 'the table of virtual methods'))
    return members


def compile_use(compiler, flags, args, member, obj):
    namespace, cls = args.cls.rsplit('::', 1)
    command = [compiler] + flags + [
        '-std=c++11', '-fno-rtti', '-fno-exceptions', '-w', '-c', MEMBER_USE, '-o', obj,
        '-I', args.public_dir, '-DKQ_API_HEADER=<%s>' % args.header,
        '-DKQ_API_NAMESPACE=%s' % namespace, '-DKQ_API_CLASS=%s' % cls, '-DKQ_USE_%s' % member.kind]
    if member.name:
        command.append('-DKQ_USE_NAME=%s' % member.name)
    if member.type_text:
        command.append('-DKQ_USE_TYPE=%s' % member.type_text)
    if member.kind == 'VFTABLE':
        # The library's side of the export macro: a definition, not an import.
        command.append('-DKAVIQUARN_BUILDING_LIBRARY')
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise NamesError('%s failed on the use of %s (%s):\n%s%s' % (
            os.path.basename(compiler), member.text, args.cls, result.stdout, result.stderr))


def imported_name(nm, obj, member, abi, prefix):
    """The one name an object imports (without __imp_ and the target's
    symbol prefix)."""
    names = [s[len('__imp_'):] for s in symbols(nm, obj, False) if s.startswith('__imp_')]
    if len(names) != 1:
        raise NamesError('the %s use of %s imports %d names, not one: %s' % (abi, member.text, len(names), names))
    return unprefixed(names[0], prefix)


def unprefixed(name, prefix):
    if prefix and name.startswith(prefix) and not name.startswith('?'):
        return name[len(prefix):]
    return name


def defined_table(nm, obj, start, abi, prefix):
    tables = [unprefixed(s, prefix) for s in symbols(nm, obj, True)]
    tables = [s for s in tables if s.startswith(start)]
    if len(tables) != 1:
        raise NamesError('the %s constructor defines %d tables, not one: %s' % (abi, len(tables), tables))
    return tables[0]


def read_library_def(path):
    """(lines of the file, its exported names)."""
    with open(path, encoding='utf-8') as f:
        lines = f.read().splitlines()
    names = []
    exports = False
    for line in lines:
        text = line.split(';', 1)[0].strip()
        if not text:
            continue
        if text.upper() == 'EXPORTS':
            exports = True
        elif exports:
            names.append(text.split()[0])
    return lines, names


def find_names(args, work):
    """The exported members, each with its Microsoft and MinGW names."""
    record, defined_outside = class_declaration(args, work)
    members = exported_members(args, record, defined_outside)
    jobs = []
    for i, member in enumerate(members):
        for abi, compiler, flags in (('msvc', args.clang, msvc_flags(args)), ('mingw', args.mingw_cxx, [])):
            jobs.append((compiler, flags, member, os.path.join(work, '%d-%s.obj' % (i, abi))))
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for future in [pool.submit(compile_use, compiler, flags, args, member, obj)
                       for compiler, flags, member, obj in jobs]:
            future.result()
    # MinGW's 32-bit x86 symbols carry the C prefix "_"; Microsoft's C++
    # names (starting with "?") carry none.
    mingw_prefix = '_' if args.arch == 'i686' else ''
    for i, member in enumerate(members):
        msvc_obj = os.path.join(work, '%d-msvc.obj' % i)
        mingw_obj = os.path.join(work, '%d-mingw.obj' % i)
        if member.kind == 'VFTABLE':
            member.msvc = defined_table(args.nm, msvc_obj, '??_7', 'Microsoft', '')
            member.mingw = defined_table(args.nm, mingw_obj, '_ZTV', 'MinGW', mingw_prefix)
        else:
            member.msvc = imported_name(args.nm, msvc_obj, member, 'Microsoft', '')
            member.mingw = imported_name(args.nm, mingw_obj, member, 'MinGW', mingw_prefix)
    return members


def mingw_forms(member):
    """A member's names in MinGW's file: a constructor or destructor is
    exported in its complete-object form (C1, D1) beside the base-object
    form (C2, D2) that a derived class uses."""
    names = [member.mingw]
    m = re.match(r'^(_ZN.*?)([CD])2(E.*)$', member.mingw)
    if member.kind in ('CTOR', 'COPY_CTOR', 'DTOR') and m:
        names.insert(0, '%s%s1%s' % m.groups())
    return names


def check_library_def(args, members, library_names):
    """Every member's MinGW names are exported, and nothing else."""
    wrong = []
    covered = set()
    for member in members:
        for name in mingw_forms(member):
            covered.add(name)
            if name not in library_names:
                wrong.append('does not export %s (%s)' % (name, member.text))
    for name in library_names:
        if name not in covered:
            wrong.append('exports %s, which is no exported member of %s in %s' % (name, args.cls, args.header))
    if wrong:
        raise NamesError('%s:\n  %s' % (args.library_def, '\n  '.join(wrong)))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--arch', required=True, choices=sorted(MACHINES))
    p.add_argument('--clang', required=True)
    p.add_argument('--mingw-cxx', required=True)
    p.add_argument('--nm', required=True)
    p.add_argument('--dlltool', required=True)
    p.add_argument('--public-dir', required=True)
    p.add_argument('--header', required=True)
    p.add_argument('--class', dest='cls', required=True, help='namespace::class')
    p.add_argument('--thunks', required=True, help='the prefix of the Microsoft forms in the library')
    p.add_argument('--library-def', required=True)
    p.add_argument('--def', dest='out_def', required=True)
    p.add_argument('--lib', dest='out_lib', required=True)
    args = p.parse_args(argv)
    if '::' not in args.cls:
        raise NamesError('--class %s: the class is named with its namespace' % args.cls)

    lines, library_names = read_library_def(args.library_def)
    dll = next((l.split()[1] for l in lines if l.strip().upper().startswith('LIBRARY ')), None)
    if dll is None:
        raise NamesError('%s names no LIBRARY' % args.library_def)
    with tempfile.TemporaryDirectory() as work:
        members = find_names(args, work)
    check_library_def(args, members, library_names)

    out = lines + ['', '; The same members in the Microsoft C++ form (written by tools/msvcabi/msvcnames.py).']
    lib = ['; The Microsoft C++ names of %s (written by tools/msvcabi/msvcnames.py), each' % dll,
           '; with the MinGW names of its member.',
           'LIBRARY %s' % dll, 'EXPORTS']
    for member in members:
        alias = ALIASES[member.kind]
        data = ' DATA' if member.kind == 'VFTABLE' else ''
        target = member.mingw if alias == 'mingw' else args.thunks + alias.split(':', 1)[1]
        out.append('    %s = %s%s' % (member.msvc, target, data))
        lib.append('    %s%s ; %s' % (member.msvc, data, ' '.join(mingw_forms(member))))

    def write(path, text_lines):
        text = '\n'.join(text_lines) + '\n'
        try:
            with open(path, encoding='utf-8') as f:
                if f.read() == text:
                    return
        except OSError:
            pass
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)

    write(args.out_def, out)
    lib_def = args.out_lib + '.def'
    write(lib_def, lib)
    subprocess.run([args.dlltool, '-m', MACHINES[args.arch], '-d', lib_def, '-l', args.out_lib], check=True)
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main(sys.argv[1:]))
    except (NamesError, subprocess.CalledProcessError) as e:
        print('msvcnames.py: %s' % e, file=sys.stderr)
        sys.exit(1)
