#!/usr/bin/env python3
"""The Microsoft names of the exports (tools/msvcabi/msvcnames.py) on a
header of its own, for 64-bit Windows: a static function added to the
header gets its Microsoft name with nothing else to change but the .def;
a member the .def does not export, a .def name that is no member's, and a
member that has no Microsoft form stop the generator, each named.

The tools come from PATH, or from KQ_CLANG, KQ_MINGW_CXX, KQ_LLVM_NM and
KQ_LLVM_DLLTOOL (the Windows build's ctest entry hands them over)."""

import contextlib
import importlib.util
import io
import os
import shutil
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..'))
module_source = importlib.util.spec_from_file_location('msvcnames', os.path.join(HERE, 'msvcnames.py'))
msvcnames = importlib.util.module_from_spec(module_source)
module_source.loader.exec_module(msvcnames)


def tool(variable, *names):
    found = os.environ.get(variable) or next((shutil.which(n) for n in names if shutil.which(n)), None)
    return found or names[0]


TOOLS = ['--clang', tool('KQ_CLANG', 'clang++', 'clang++-14'),
         '--mingw-cxx', tool('KQ_MINGW_CXX', 'x86_64-w64-mingw32-g++-posix', 'x86_64-w64-mingw32-g++'),
         '--nm', tool('KQ_LLVM_NM', 'llvm-nm', 'llvm-nm-14'),
         '--dlltool', tool('KQ_LLVM_DLLTOOL', 'llvm-dlltool', 'llvm-dlltool-14')]

# An API class as the generated headers have it, with {members} added.
DESTRUCTOR = 'protected:\n    ~CApi();'

HEADER = '''\
#include "KaviquarnExport.h"
namespace kqt
{{
class KAVIQUARN_API CApi
{{
public:
    static CApi* KAVIQUARN_CDECL Create(const char* path = "");
    static const char* KAVIQUARN_CDECL GetApiVersion();
{members}
    CApi();
    CApi(const CApi&);
    CApi& operator=(const CApi&);
    virtual void Release() = 0;
    virtual int Send(int* request, int requestId) = 0;
    int Inline() {{ return 1; }}
{destructor}
}};
}} // namespace kqt
'''

# Its MinGW names, as the library's .def lists them.
EXPORTS = ['_ZN3kqt4CApiC1Ev', '_ZN3kqt4CApiC2Ev', '_ZN3kqt4CApiC1ERKS0_', '_ZN3kqt4CApiC2ERKS0_',
           '_ZN3kqt4CApiD1Ev', '_ZN3kqt4CApiD2Ev', '_ZN3kqt4CApiaSERKS0_', '_ZTVN3kqt4CApiE',
           '_ZN3kqt4CApi6CreateEPKc', '_ZN3kqt4CApi13GetApiVersionEv']

# A static function added to the header, overloaded: its MinGW names and
# the Microsoft names an application built with Visual C++ imports.
ADDED = '    static int KAVIQUARN_CDECL Extra(int count);\n    static int KAVIQUARN_CDECL Extra(double price);'
ADDED_EXPORTS = ['_ZN3kqt4CApi5ExtraEi', '_ZN3kqt4CApi5ExtraEd']
ADDED_NAMES = {'?Extra@CApi@kqt@@SAHH@Z': '_ZN3kqt4CApi5ExtraEi', '?Extra@CApi@kqt@@SAHN@Z': '_ZN3kqt4CApi5ExtraEd'}


class MsvcNamesTest(unittest.TestCase):
    def generate(self, members, exports, destructor=DESTRUCTOR):
        """(exit status, what it said, {Microsoft name: MinGW names} of the
        import library's file)."""
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, 'Api.h'), 'w', encoding='utf-8') as f:
                f.write(HEADER.format(members=members, destructor=destructor))
            shutil.copy(os.path.join(ROOT, 'include', 'KaviquarnExport.h'), folder)
            library_def = os.path.join(folder, 'api.def')
            with open(library_def, 'w', encoding='utf-8') as f:
                f.write('; The exports.\nLIBRARY api.dll\nEXPORTS\n' + ''.join('    %s\n' % n for n in exports))
            lib = os.path.join(folder, 'api.lib')
            said = io.StringIO()
            with contextlib.redirect_stderr(said):
                try:
                    status = msvcnames.main(['--arch', 'x86_64'] + TOOLS + [
                        '--public-dir', folder, '--header', 'Api.h', '--class', 'kqt::CApi', '--thunks', 'kq_msvc_api',
                        '--library-def', library_def, '--def', os.path.join(folder, 'out.def'), '--lib', lib])
                except msvcnames.NamesError as e:
                    return 1, str(e), {}
            names = {}
            if status == 0:
                with open(lib + '.def', encoding='utf-8') as f:
                    lines = f.read().splitlines()
                for line in lines[lines.index('EXPORTS') + 1:]:
                    name, _, mingw = line.partition(';')
                    names[name.split()[0]] = mingw.split()
            return status, said.getvalue(), names

    def test_an_added_static_function_gets_its_microsoft_names(self):
        status, said, names = self.generate(ADDED, EXPORTS + ADDED_EXPORTS)
        self.assertEqual(status, 0, said)
        self.assertEqual(len(names), 9, names)
        for msvc, mingw in ADDED_NAMES.items():
            self.assertEqual(names.get(msvc), [mingw], names)
        self.assertEqual(names.get('??0CApi@kqt@@QEAA@XZ'), ['_ZN3kqt4CApiC1Ev', '_ZN3kqt4CApiC2Ev'])
        self.assertEqual(names.get('??_7CApi@kqt@@6B@'), ['_ZTVN3kqt4CApiE'])

    def test_the_def_must_export_exactly_the_members(self):
        status, said, _ = self.generate(ADDED, EXPORTS + ADDED_EXPORTS[:1] + ['_ZN3kqt4CApi4GoneEv'])
        self.assertEqual(status, 1)
        self.assertIn('does not export _ZN3kqt4CApi5ExtraEd (Extra: int (double)', said)
        self.assertIn('exports _ZN3kqt4CApi4GoneEv, which is no exported member of kqt::CApi', said)

    def test_a_member_without_a_microsoft_form_stops_it(self):
        refused = [
            ('    CApi(int flags);', 'CApi: void (int)'),
            ('    virtual ~CApi();', 'a virtual destructor'),
            ('    int Count() const;', 'Count: int () const'),
            ('    virtual void Tick();', 'Tick: void ()'),
            ('    static int s_count;', 's_count (a static data member)'),
        ]
        status, said, _ = self.generate('\n'.join(m for m, _ in refused), EXPORTS, destructor='')
        self.assertEqual(status, 1)
        for _, text in refused:
            self.assertIn(text, said)


if __name__ == '__main__':
    unittest.main()
