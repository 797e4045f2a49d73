#!/usr/bin/env python3
"""The check of the two ABIs' tables of virtual methods
(tools/windows/check-vtables.py) on headers of its own: a class like the
API classes and a callback class agree; an overloaded virtual method and a
virtual destructor are found, at the slot where they differ."""

import importlib.util
import os
import re
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
module_source = importlib.util.spec_from_file_location('check_vtables', os.path.join(HERE, 'check-vtables.py'))
vtables = importlib.util.module_from_spec(module_source)
module_source.loader.exec_module(vtables)

# A header like the generated ones: {api} and {spi} are filled in per case.
HEADER = '''\
#include "KaviquarnExport.h"
namespace kqt
{{
class CSpi
{{
public:
    virtual void OnConnected() {{}}
    virtual void OnReply(int* reply, int requestId, bool last) {{}}
{spi}
protected:
    ~CSpi() {{}}
}};
class KAVIQUARN_API CApi
{{
public:
    static CApi* KAVIQUARN_CDECL Create(const char* path = "");
    CApi();
    CApi(const CApi&);
    CApi& operator=(const CApi&);
    virtual void Release() = 0;
    virtual int Send(int* request, int requestId) = 0;
{api}
    virtual int Join() = 0;
protected:
    ~CApi();
}};
}} // namespace kqt
'''

# (what, API class's lines, callback class's lines, differences expected:
# [(class, slot)])
CASES = [
    ('the classes as the library has them', '', '', []),
    # (Visual C++ puts a method's overloads together, at the first one's
    # place, the last declared first.)
    ('an overloaded virtual method',
     '    virtual int Send(double price, int requestId) = 0;\n    virtual void Init() = 0;\n'
     '    virtual int Send(const char* text, int requestId) = 0;', '',
     [('kqt::CApi', 1), ('kqt::CApi', 3), ('kqt::CApi', 4)]),
    ('an overloaded callback', '', '    virtual void OnConnected(int front) {}\n    virtual void OnClosed() {}',
     [('kqt::CSpi', 0), ('kqt::CSpi', 1), ('kqt::CSpi', 2)]),
    ('a virtual destructor: two slots in the Itanium table, one in the Microsoft table',
     '    virtual ~CApi() = 0;', '', [('kqt::CApi', 2), ('kqt::CApi', 3), ('kqt::CApi', 4)]),
]


class VtablesTest(unittest.TestCase):
    def check(self, arch, api, spi):
        with tempfile.TemporaryDirectory() as folder:
            header = os.path.join(folder, 'Api.h')
            text = HEADER.format(api=api, spi=spi)
            if '~CApi() = 0' in api:
                text = text.replace('protected:\n    ~CApi();\n', '')
            with open(header, 'w', encoding='utf-8') as f:
                f.write(text)
            return vtables.compare(arch, header)

    def test_finds_where_the_tables_differ(self):
        for what, api, spi, expected in CASES:
            with self.subTest(what):
                differences, classes, _ = self.check('i686', api, spi)
                self.assertEqual(classes, ['kqt::CApi', 'kqt::CSpi'])
                found = [re.match(r'^(\S+): slot (\d+) is ', d).groups() for d in differences]
                found = [(name, int(slot)) for name, slot in found]
                self.assertEqual(found, expected, '\n'.join(differences))

    def test_64_bit_tables(self):
        self.assertEqual(self.check('x86_64', '', '')[0], [])
        self.assertNotEqual(self.check('x86_64', '    virtual int Send(double price, int requestId) = 0;', '')[0], [])

    def test_reads_the_layouts_clang_prints(self):
        dump = textwrap.dedent('''\
            Vtable for 'kq_layouts::Layout0' (4 entries).
               0 | offset_to_top (0)
               1 | kq_layouts::Layout0 RTTI
                   -- (kqt::CApi, 0) vtable address --
               2 | void kqt::CApi::Release() [pure]
               3 | int kqt::CApi::Send(int *, int) [pure]

            VFTable for 'kqt::CApi' in 'kq_layouts::Layout0' (2 entries).
               0 | void kqt::CApi::Release() [pure]
               1 | int kqt::CApi::Send(int *, int) [pure]
                   [this adjustment: -8 non-virtual]
            ''')
        tables = vtables.dumped_tables(dump)
        self.assertEqual(vtables.itanium_slots('kqt::CApi', tables[('kq_layouts::Layout0', None)][0]),
                         ['void kqt::CApi::Release() [pure]', 'int kqt::CApi::Send(int *, int) [pure]'])
        self.assertEqual(tables[('kqt::CApi', 'kq_layouts::Layout0')][0],
                         ['void kqt::CApi::Release() [pure]',
                          'int kqt::CApi::Send(int *, int) [pure] [this adjustment: -8 non-virtual]'])


if __name__ == '__main__':
    unittest.main()
