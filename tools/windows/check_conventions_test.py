#!/usr/bin/env python3
"""The calling-convention check of the 32-bit DLLs on code of its own: how
it tells thiscall from cdecl in MinGW's 32-bit code (AT&T syntax, as
objdump prints it)."""

import importlib.util
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location('check_conventions', os.path.join(HERE, 'check-conventions.py'))
conventions = importlib.util.module_from_spec(spec)
spec.loader.exec_module(conventions)

# (what, convention, code, stack parameter bytes, follows it)
CASES = [
    ('a forwarder that jumps through the object in ECX', 'thiscall',
     ['mov    0x8(%ecx),%ecx', 'mov    (%ecx),%eax', 'jmp    *0x524(%eax)'], 8, True),
    ('a method that keeps ECX and takes its two arguments off', 'thiscall',
     ['push   %ebx', 'mov    %ecx,%ebx', 'call   *(%eax)', 'pop    %ebx', 'ret    $0x8'], 8, True),
    ('a method with no arguments and a plain ret', 'thiscall',
     ['movl   $0x0,0x8(%ecx)', 'ret'], 0, True),
    ('a constructor that stores the table through ECX', 'thiscall',
     ['movl   $0x63b728fc,(%ecx)', 'ret'], 0, True),
    ('a copy constructor that leaves its argument to the caller', 'thiscall',
     ['mov    0x4(%esp),%eax', 'mov    %eax,0x4(%ecx)', 'ret'], 4, False),
    ('a method that takes its object from the stack', 'thiscall',
     ['mov    0x4(%esp),%eax', 'mov    0x8(%eax),%ecx', 'mov    (%ecx),%eax', 'jmp    *0xc(%eax)'], 0, False),
    ('a method that clears ECX first', 'thiscall', ['xor    %ecx,%ecx', 'ret    $0x4'], 4, False),
    ('code that never names ECX nor returns', 'thiscall', ['jmp    0x63881a00'], 0, False),
    ('a static function that reads its argument from the stack', 'cdecl',
     ['sub    $0x1c,%esp', 'mov    0x20(%esp),%eax', 'lea    0x4(%eax),%ecx', 'call   0x1', 'add    $0x1c,%esp',
      'ret'], None, True),
    ('a static function that jumps on', 'cdecl', ['jmp    0x63881a00'], None, True),
    ('a static function that takes its argument off', 'cdecl',
     ['mov    0x4(%esp),%eax', 'ret    $0x4'], None, False),
    ('a static function that reads ECX', 'cdecl', ['mov    (%ecx),%eax', 'ret'], None, False),
    ('a zero-extending load into ECX writes it', 'cdecl', ['movzbl 0x8(%esp),%ecx', 'ret'], None, True),
]

# (demangled signature, stack bytes of its parameters)
SIGNATURES = [
    ('CWevoTraderApiImpl::ReqQryLock(CZEBQryLockField*, int)', 8),
    ('CWevoTraderApiImpl::Release()', 0),
    ('zrn_kavi::CQuarnWevoTraderApi::operator=(zrn_kavi::CQuarnWevoTraderApi const&)', 4),
    ('CWevoMdApiImpl::OnRspError(CZEBRspInfoField*, int, bool)', 12),
    ('A::Price(double, long long)', 16),
    ('A::ByValue(TSomeStruct)', None),
    ('vtable for A', None),
]


class ConventionsTest(unittest.TestCase):
    def test_tells_the_conventions_apart(self):
        for what, convention, code, stack, follows in CASES:
            with self.subTest(what):
                wrong = conventions.verdict(convention, code, stack)
                self.assertEqual(wrong is None, follows, wrong)

    def test_counts_the_stack_bytes_of_the_parameters(self):
        for signature, stack in SIGNATURES:
            with self.subTest(signature):
                self.assertEqual(conventions.parameter_bytes(signature), stack)


if __name__ == '__main__':
    unittest.main()
