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
               Microsoft names, made with llvm-dlltool

No name is written by hand here: tools/msvcabi/MemberUse.cpp uses one member
of the class from its public header, compiled once per member by clang for
the Microsoft target and once by the MinGW compiler; the one name each
object imports is that member's name in each ABI. The Microsoft name of the
table of virtual methods is read from an object that defines a constructor.
A MinGW name that the library's own file does not export stops the build.

  msvcnames.py --arch x86_64 --clang clang++ --mingw-cxx x86_64-w64-mingw32-g++-posix
               --nm llvm-nm --dlltool llvm-dlltool --public-dir DIR
               --header CQuarnWevoTraderApi.h --class zrn_kavi::CQuarnWevoTraderApi
               --factory CreateWevoTraderApi --thunks kq_msvc_traderapi
               --library-def traderapi/kaviquarntraderapi_se.def --def OUT --lib OUT

Python 3 standard library only.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MEMBER_USE = os.path.join(HERE, 'MemberUse.cpp')
# The standard headers the public headers include, for clang in Microsoft
# mode (no Microsoft C++ library here).
STAND_IN_INCLUDE = os.path.join(HERE, 'include')

# The exported members: (use, what the Microsoft name is an alias of). The
# alias is 'thunk:<suffix>' for the library's own Microsoft form
# (<thunks><suffix>), 'mingw' for the member's MinGW name.
MEMBERS = [
    ('CTOR', 'thunk:_ctor'),
    ('COPY_CTOR', 'thunk:_copy_ctor'),
    ('DTOR', 'mingw'),
    ('ASSIGN', 'mingw'),
    ('FACTORY', 'mingw'),
    ('VERSION', 'mingw'),
    ('VFTABLE', 'thunk:_vftable'),
]

# llvm-dlltool's machine names.
MACHINES = {'x86_64': 'i386:x86-64', 'i686': 'i386'}


class NamesError(Exception):
    pass


def symbols(nm, obj, defined):
    """The external symbols an object defines (defined=True) or imports."""
    flag = '--defined-only' if defined else '--undefined-only'
    out = subprocess.run([nm, flag, '--extern-only', '--format=just-symbols', obj],
                         check=True, capture_output=True, text=True).stdout
    return [line.strip() for line in out.splitlines() if line.strip()]


def compile_use(compiler, flags, args, use, obj):
    namespace, cls = args.cls.rsplit('::', 1)
    command = [compiler] + flags + [
        '-std=c++11', '-fno-rtti', '-fno-exceptions', '-w', '-c', MEMBER_USE, '-o', obj,
        '-I', args.public_dir, '-DKQ_API_HEADER=<%s>' % args.header,
        '-DKQ_API_NAMESPACE=%s' % namespace, '-DKQ_API_CLASS=%s' % cls,
        '-DKQ_API_FACTORY=%s' % args.factory, '-DKQ_USE_%s' % use]
    if use == 'VFTABLE':
        # The library's side of the export macro: a definition, not an import.
        command.append('-DKAVIQUARN_BUILDING_LIBRARY')
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise NamesError('%s failed on the use %s of %s:\n%s%s' % (
            os.path.basename(compiler), use, args.cls, result.stdout, result.stderr))


def imported_name(nm, obj, use, abi, prefix):
    """The one name an object imports (without __imp_ and the target's
    symbol prefix)."""
    names = [s[len('__imp_'):] for s in symbols(nm, obj, False) if s.startswith('__imp_')]
    if len(names) != 1:
        raise NamesError('the %s use %s imports %d names, not one: %s' % (abi, use, len(names), names))
    name = names[0]
    if prefix and name.startswith(prefix) and not name.startswith('?'):
        name = name[len(prefix):]
    return name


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
    """[(use, Microsoft name, MinGW name or None)] in MEMBERS order."""
    triple = '%s-pc-windows-msvc' % args.arch
    msvc_flags = ['--target=' + triple, '-fms-compatibility-version=19.00', '-isystem', STAND_IN_INCLUDE]
    jobs = []
    for use, alias in MEMBERS:
        jobs.append((use, 'msvc', args.clang, msvc_flags))
        if alias == 'mingw':
            jobs.append((use, 'mingw', args.mingw_cxx, []))
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = [pool.submit(compile_use, compiler, flags, args, use,
                               os.path.join(work, '%s-%s.obj' % (use, abi)))
                   for use, abi, compiler, flags in jobs]
        for future in futures:
            future.result()
    # MinGW's 32-bit x86 symbols carry the C prefix "_"; Microsoft's C++
    # names (starting with "?") carry none.
    mingw_prefix = '_' if args.arch == 'i686' else ''
    result = []
    for use, alias in MEMBERS:
        obj = os.path.join(work, '%s-msvc.obj' % use)
        if use == 'VFTABLE':
            tables = [s for s in symbols(args.nm, obj, True) if s.startswith('??_7')]
            if len(tables) != 1:
                raise NamesError('the constructor of %s defines %d tables, not one: %s' % (args.cls, len(tables), tables))
            msvc = tables[0]
        else:
            msvc = imported_name(args.nm, obj, use, 'Microsoft', '')
        mingw = None
        if alias == 'mingw':
            mingw = imported_name(args.nm, os.path.join(work, '%s-mingw.obj' % use), use, 'MinGW', mingw_prefix)
        result.append((use, msvc, mingw))
    return result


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
    p.add_argument('--factory', required=True)
    p.add_argument('--thunks', required=True, help='the prefix of the Microsoft forms in the library')
    p.add_argument('--library-def', required=True)
    p.add_argument('--def', dest='out_def', required=True)
    p.add_argument('--lib', dest='out_lib', required=True)
    args = p.parse_args(argv)

    lines, library_names = read_library_def(args.library_def)
    dll = next((l.split()[1] for l in lines if l.strip().upper().startswith('LIBRARY ')), None)
    if dll is None:
        raise NamesError('%s names no LIBRARY' % args.library_def)
    with tempfile.TemporaryDirectory() as work:
        names = find_names(args, work)

    out = lines + ['', '; The same members in the Microsoft C++ form (written by tools/msvcabi/msvcnames.py).']
    lib = ['; The Microsoft C++ names of %s (written by tools/msvcabi/msvcnames.py).' % dll,
           'LIBRARY %s' % dll, 'EXPORTS']
    for (use, alias), (_, msvc, mingw) in zip(MEMBERS, names):
        data = ' DATA' if use == 'VFTABLE' else ''
        if alias == 'mingw':
            if mingw not in library_names:
                raise NamesError('%s does not export %s, the MinGW name of the use %s' % (
                    args.library_def, mingw, use))
            target = mingw
        else:
            target = args.thunks + alias.split(':', 1)[1]
        out.append('    %s = %s%s' % (msvc, target, data))
        lib.append('    %s%s' % (msvc, data))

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
