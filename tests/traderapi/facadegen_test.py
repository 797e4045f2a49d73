#!/usr/bin/env python3
"""tools/msggen/facadegen.py: the trader facade from the real schema, and the
mistakes in its call that it refuses with a clear message."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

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


if __name__ == '__main__':
    unittest.main()
