#!/usr/bin/env python3
"""Checks the calling conventions of a 32-bit Windows build's two DLLs.

A Visual C++ application calls the virtual methods of the API object and the
exported special members as thiscall (the object in ECX, the callee takes
the stack arguments off with `ret $N`) and the two static functions as cdecl
(the caller takes its arguments off). This reads the built DLLs (their COFF
symbol table and their code; nothing 32-bit runs on these machines) and
checks, for every member function of the facade's implementation class (the
virtual methods an application calls among them), the API class's exported
special members and their Microsoft forms (platform/win/MsvcSpecialMembers.h):

  - thiscall: the first instruction that names ECX reads it (the object
    comes in ECX), and every `ret` takes exactly the stack arguments off
    (4 bytes a parameter, 8 for a double or a 64-bit integer);
  - and for the two static functions, cdecl: no `ret $N`, ECX not read
    before it is written.

A function that names no ECX and returns with neither form (a jump to
another function) is judged by what it has. Python 3 standard library only;
needs the MinGW binutils (i686-w64-mingw32-nm, -objdump).

  check-conventions.py BUILD_DIR
"""

import bisect
import re
import subprocess
import sys

# folder: (DLL, API class, implementation class, static functions)
LIBRARIES = [
    ('traderapi', 'kaviquarntraderapi_se', 'zrn_kavi::CQuarnWevoTraderApi', 'CWevoTraderApiImpl',
     ['CreateWevoTraderApi', 'GetApiVersion']),
    ('mdapi', 'kaviquarnmduserapi_se', 'zrn_kavi::CQuarnWevoMdApi', 'CWevoMdApiImpl',
     ['CreateWevoMdApi', 'GetApiVersion']),
]
NM = 'i686-w64-mingw32-nm'
OBJDUMP = 'i686-w64-mingw32-objdump'

ECX = re.compile(r'%(ecx|cx|cl|ch)\b')
WRITES = ('mov', 'movl', 'movzbl', 'movzwl', 'movsbl', 'movswl', 'lea', 'leal', 'pop', 'popl')
RET = re.compile(r'^ret[lw]?\s*(?:\$(0x[0-9a-f]+|\d+))?\s*$')


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def symbols_of(dll):
    """([(address, demangled name)] of the code symbols by address, {demangled
    name: address} of the data symbols)."""
    code, data = [], {}
    for line in run([NM, '-C', '--defined-only', dll]).splitlines():
        parts = line.split(' ', 2)
        if len(parts) != 3:
            continue
        if parts[1] in ('T', 't'):
            code.append((int(parts[0], 16), parts[2]))
        elif parts[1] in ('R', 'r', 'D', 'd'):
            data[parts[2]] = int(parts[0], 16)
    return sorted(code), data


def table_slots(dll, address, functions):
    """The functions of the first group of a table of virtual methods at
    address (after its offset to top and type information), up to the first
    entry that is not a function."""
    start = address + 8
    dump = run([OBJDUMP, '-s', '-j', '.rdata', '--start-address=%d' % start, '--stop-address=%d' % (start + 4096), dll])
    words = []
    for line in dump.splitlines():
        m = re.match(r'^\s*([0-9a-f]{8}) ((?:[0-9a-f]{2,8} ?){1,4})', line)
        if m:
            raw = bytes.fromhex(m.group(2).replace(' ', ''))
            words += [int.from_bytes(raw[i:i + 4], 'little') for i in range(0, len(raw) - 3, 4)]
    slots = []
    for word in words:
        if word not in functions:
            break
        slots.append(word)
    return slots


def instructions(dll):
    """[(address, instruction text)] of the DLL's code, in address order."""
    out = []
    for line in run([OBJDUMP, '-d', '--no-show-raw-insn', dll]).splitlines():
        m = re.match(r'^\s*([0-9a-f]+):\s+(.*?)\s*$', line)
        if m:
            out.append((int(m.group(1), 16), m.group(2)))
    return out


def reads_ecx_first(code):
    """True when the first instruction that names ECX reads it, False when it
    writes it, None when none names it."""
    for text in code:
        if not ECX.search(text):
            continue
        mnemonic, _, operands = text.partition(' ')
        operands = operands.strip()
        ops = [o.strip() for o in re.split(r',(?![^(]*\))', operands)] if operands else []
        if mnemonic in ('xor', 'xorl', 'sub', 'subl') and len(ops) == 2 and ops[0] == ops[1] == '%ecx':
            return False
        if mnemonic in WRITES and ops and ops[-1] == '%ecx' and not any(ECX.search(o) for o in ops[:-1]):
            return False
        return True
    return None


def returns(code):
    """The byte counts of the function's returns (0 for a plain ret)."""
    counts = []
    for text in code:
        m = RET.match(text)
        if m:
            counts.append(int(m.group(1), 0) if m.group(1) else 0)
    return counts


def parameter_bytes(signature):
    """The stack bytes of the parameters of a demangled signature, or None
    when one is not a scalar (or it is no signature)."""
    if '(' not in signature:
        return None
    inner = signature[signature.index('(') + 1:signature.rindex(')')].strip()
    if inner in ('', 'void'):
        return 0
    total = 0
    for p in [x.strip() for x in inner.split(',')]:
        if '*' in p or '&' in p:
            total += 4
        elif p in ('double', 'long long', 'unsigned long long'):
            total += 8
        elif p in ('int', 'unsigned int', 'bool', 'char', 'signed char', 'unsigned char', 'short', 'unsigned short',
                   'long', 'unsigned long', 'float'):
            total += 4
        else:
            return None
    return total


def verdict(convention, code, parameter_bytes_or_none):
    """None when a function's code follows the convention ('thiscall' with
    the given stack parameter bytes, None when unknown; 'cdecl'), else what
    is wrong."""
    rets = returns(code)
    first = reads_ecx_first(code)
    if convention == 'cdecl':
        if first or any(rets):
            return 'is not cdecl (ECX read first: %s, returns: %s)' % (first, rets)
        return None
    expected = parameter_bytes_or_none
    if first is False or (expected is not None and any(r != expected for r in rets)) or (first is None and not rets):
        return 'is not thiscall (ECX read first: %s, returns: %s, parameters: %s bytes)' % (first, rets, expected)
    return None


def check(build):
    failures = []
    for folder, name, api, impl, statics in LIBRARIES:
        dll = '%s/%s.dll' % (build, name)
        symbols, data = symbols_of(dll)
        addresses = sorted(set(a for a, _ in symbols))
        names = {}
        for address, symbol in symbols:
            names.setdefault(address, symbol)
        code = instructions(dll)
        code_addresses = [a for a, _ in code]

        def body(address):
            """The instructions from address to the next code symbol."""
            following = bisect.bisect_right(addresses, address)
            end = addresses[following] if following < len(addresses) else float('inf')
            return [text for _, text in code[bisect.bisect_left(code_addresses, address):
                                                 bisect.bisect_left(code_addresses, end)]]

        # What a Visual C++ application calls: the virtual methods of the
        # API object (the implementation class's table), the special members
        # in both forms, the static functions.
        table = data.get('vtable for %s' % impl)
        if table is None:
            failures.append('%s: no table of virtual methods of %s in its symbols' % (name, impl))
            continue
        checked = {}
        for slot in table_slots(dll, table, set(addresses)):
            checked[slot] = 'thiscall'
        for address, symbol in symbols:
            plain = symbol.lstrip('_')
            if any(symbol.startswith('%s::%s(' % (api, s)) for s in statics):
                checked[address] = 'cdecl'
            elif plain in ('kq_msvc_%s_ctor' % folder, 'kq_msvc_%s_copy_ctor' % folder) or (
                    symbol.startswith(api + '::') and '[clone' not in symbol):
                checked.setdefault(address, 'thiscall')

        counts = {'thiscall': 0, 'cdecl': 0}
        for address, convention in sorted(checked.items()):
            symbol = names[address]
            counts[convention] += 1
            if symbol.lstrip('_').startswith('kq_msvc_'):
                expected = 4 if symbol.endswith('copy_ctor') else 0
            else:
                expected = parameter_bytes(symbol)
            wrong = verdict(convention, body(address), expected)
            if wrong:
                failures.append('%s: %s %s' % (name, symbol, wrong))
        if counts['cdecl'] != len(statics) or counts['thiscall'] < 10:
            failures.append('%s: found %d member and %d static functions: not the API class and its implementation' % (
                name, counts['thiscall'], counts['cdecl']))
        else:
            print('ok   %s: %d member functions thiscall, %d static functions cdecl' % (
                name, counts['thiscall'], counts['cdecl']))
    for failure in failures:
        print('FAIL ' + failure)
    return 1 if failures else 0


if __name__ == '__main__':
    if len(sys.argv) != 2:
        print('usage: check-conventions.py BUILD_DIR', file=sys.stderr)
        sys.exit(2)
    sys.exit(check(sys.argv[1]))
