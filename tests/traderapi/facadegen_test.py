#!/usr/bin/env python3
"""tools/msggen/facadegen.py: the trader facade from the real schema, and the
mistakes in its call that it refuses with a clear message."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from generator_kit import library_forms, refused_forms_named  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
GEN = os.path.join(ROOT, 'tools', 'msggen', 'facadegen.py')
BASE = ['--messages', os.path.join(ROOT, 'userapi_se', 'schema', 'messages.schema'),
        '--facades', os.path.join(ROOT, 'userapi_se', 'schema', 'facades.schema'),
        '--fields', os.path.join(ROOT, 'fieldcatalogue', 'schema', 'fields.schema')]
TRADER = ['--facade', 'trader', '--namespace', 'zrn_kavi', '--api-class', 'CQuarnWevoTraderApi',
          '--spi-class', 'CQuarnWevoTraderSpi', '--factory', 'CreateWevoTraderApi',
          '--impl', 'CWevoTraderApiImpl', '--folder', 'traderapi', '--prefix', 'Trader']


def run(out, *extra):
    return subprocess.run([sys.executable, GEN] + BASE + ['--out', out] + list(extra),
                          capture_output=True, text=True)


class FacadegenTest(unittest.TestCase):
    def test_trader_facade(self):
        with tempfile.TemporaryDirectory() as out:
            r = run(out, *TRADER, '--hand-api', 'Init,SubmitUserSystemInfo,ReqUserLogin',
                    '--hand-spi', 'OnFrontDisconnected,OnRspAuthenticate,OnRspUserLogin,OnRspUserLogout')
            self.assertEqual(r.returncode, 0, r.stderr)
            header = open(os.path.join(out, 'public', 'CQuarnWevoTraderApi.h')).read()
            slots = [int(x) for x in re.findall(r'= 0; // (\d+)', header)]
            self.assertEqual(slots, list(range(99)))
            callbacks = [int(x) for x in re.findall(r'\{\} // (\d+)', header)]
            self.assertEqual(callbacks, list(range(137)))
            self.assertIn('virtual void Release() = 0; // 0', header)
            self.assertNotIn('virtual ~', header)
            self.assertNotIn('#include "userapi_se', header)  # nothing internal
            forwarders = open(os.path.join(out, 'src', 'TraderApiForwarders.cpp')).read()
            # Hand-written slots are declared, not generated.
            for name in ('Release', 'Init', 'RegisterSpi', 'RegisterUserSystemInfo', 'SubmitUserSystemInfo',
                         'ReqUserLogin', 'OnRspAuthenticate', 'OnFrontDisconnected'):
                self.assertNotIn('CWevoTraderApiImpl::%s(' % name, forwarders)
            self.assertIn('return m_pUserApi->ReqInputOrder(pInputOrder, nRequestID);', forwarders)
            self.assertEqual(forwarders.count('m_pUserApi->'), 93)
            self.assertEqual(forwarders.count('pSpi->'), 133)

    def test_refusals(self):
        cases = [
            (['--hand-api', 'NoSuchMethod'], 'NoSuchMethod'),
            (['--hand-spi', 'OnNothing'], 'OnNothing'),
        ]
        with tempfile.TemporaryDirectory() as out:
            for extra, text in cases:
                r = run(out, *(TRADER + extra))
                self.assertEqual(r.returncode, 1, extra)
                self.assertIn('facadegen: error:', r.stderr)
                self.assertIn(text, r.stderr)
            other = list(TRADER)
            other[other.index('trader')] = 'nosuch'
            r = run(out, *other)
            self.assertEqual(r.returncode, 1)
            self.assertIn('no nosuch tables', r.stderr)

    def test_method_notes(self):
        """Every method of the public header carries its note; a request's
        return codes follow from the flow it is queued on."""
        with tempfile.TemporaryDirectory() as out:
            r = run(out, *TRADER)
            self.assertEqual(r.returncode, 0, r.stderr)
            header = open(os.path.join(out, 'public', 'CQuarnWevoTraderApi.h')).read()
            body = header[header.index('class KAVIQUARN_API'):]
            comments = {}
            comment = []
            for line in body.splitlines():
                stripped = line.strip()
                if stripped.startswith('// '):
                    comment.append(stripped[3:])
                    continue
                m = re.match(r'virtual .*?(\w+)\(.*= 0; // (\d+)$', stripped)
                if m:
                    comments[m.group(1)] = ' '.join(comment)
                comment = []
            self.assertEqual(len(comments), 99)
            for name, text in comments.items():
                self.assertTrue(text, name)
            order = comments['ReqInputOrder']
            self.assertIn('TID 0x4000', order)
            self.assertIn('dialog flow', order)
            self.assertIn('OnRspInputOrder', order)
            self.assertIn('-1 when not', order)
            self.assertNotIn('-2', order)
            query = comments['ReqQryTradingAccount']
            self.assertIn('query flow', query)
            self.assertIn('OnRspQryTradingAccount', query)
            for code in ('-1', '-2', '-3'):
                self.assertIn(code, query)
            # A schema note follows the generated part of a request's comment
            # and is the whole comment of any other method.
            self.assertIn('encrypted under the session', comments['ReqUserPasswordUpdate'])
            self.assertIn('TID 0x300A', comments['ReqUserPasswordUpdate'])
            self.assertIn('-5', comments['SubmitUserSystemInfo'])
            self.assertNotIn('Sends the request', comments['ReqUserLogin'])
            self.assertIn('OnFrontConnected follows', comments['Init'])
            # RegisterFront names every form the library takes as it takes it,
            # and none it refuses (a socks4 password, a host for tcp6, ...).
            forms = library_forms()
            self.assertEqual(len(forms), 7)
            for scheme, form in forms.items():
                self.assertIn(form, comments['RegisterFront'], scheme)
            self.assertEqual(refused_forms_named(comments['RegisterFront'], set(forms)), [])
            # Callbacks with a note carry it.
            self.assertIn('0xA002', header[:header.index('class KAVIQUARN_API')])

    def test_note_refusals(self):
        """A note that names no slot, a second note for one slot, and a method
        that queues nothing and has no note are refused, naming the slot."""
        facades = open(BASE[3]).read()
        cases = [
            (facades + 'note trader api NoSuchMethod "text"\n', 'NoSuchMethod'),
            (facades + 'note trader api Init "again"\n', 'a second note for trader_api Init'),
            (re.sub(r'^note trader api Join .*\n', '', facades, flags=re.M), 'Join (slot 2) needs a note'),
        ]
        with tempfile.TemporaryDirectory() as out:
            for text, wanted in cases:
                path = os.path.join(out, 'facades.schema')
                with open(path, 'w') as f:
                    f.write(text)
                base = list(BASE)
                base[3] = path
                r = subprocess.run([sys.executable, GEN] + base + ['--out', out] + TRADER,
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 1, wanted)
                self.assertIn(wanted, r.stderr)


if __name__ == '__main__':
    unittest.main()
