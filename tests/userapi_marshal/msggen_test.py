#!/usr/bin/env python3
"""The user API generator refuses an inconsistent schema with a clear message."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from generator_kit import FACADES, FIELDS, MESSAGES, PACKAGES, ROOT, SECRETS, read, replace_line, run_on_schemas  # noqa: E402

GENERATOR = os.path.join(ROOT, 'tools', 'msggen', 'msggen.py')


class MsggenTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.messages = read(MESSAGES)
        self.facades = read(FACADES)

    def tearDown(self):
        self.dir.cleanup()

    def run_generator(self, messages=None, facades=None):
        return run_on_schemas(GENERATOR, self.dir.name,
                              [('--messages', self.messages if messages is None else messages),
                               ('--facades', self.facades if facades is None else facades),
                               ('--fields', read(FIELDS)), ('--packages', read(PACKAGES)),
                               ('--secrets', read(SECRETS))])

    def assert_refused(self, result, *fragments):
        self.assertNotEqual(0, result.returncode, result.stderr)
        self.assertIn('msggen: error:', result.stderr)
        for fragment in fragments:
            self.assertIn(fragment, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, 'out')), 'nothing is written')

    def test_the_checked_in_schema_generates(self):
        result = self.run_generator()
        self.assertEqual(0, result.returncode, result.stderr)
        api = read(os.path.join(self.dir.name, 'out', 'include', 'userapi_se', 'CQuarnWevoUserApi.h'))
        spi = read(os.path.join(self.dir.name, 'out', 'include', 'userapi_se', 'CQuarnWevoUserSpi.h'))
        self.assertEqual(425, len(re.findall(r'virtual .*= 0; // \d+', api)))
        self.assertEqual(494, len(re.findall(r'virtual void On\w+\(.*\) \{\} // \d+', spi)))
        self.assertNotIn('virtual ~', api + spi)

    def test_every_routed_tid_has_a_name(self):
        """The test and simulated fronts send the packages the engine reads
        itself by their generated names, so each routed TID has one."""
        result = self.run_generator()
        self.assertEqual(0, result.returncode, result.stderr)
        tids = read(os.path.join(self.dir.name, 'out', 'include', 'userapi_se', 'UserMessageTids.h'))
        named = set(int(t, 16) for t in re.findall(r'const uint32_t TID_\w+ = (0x[0-9A-F]+);', tids))
        routed = [int(t, 16) for t in re.findall(r'^route (0x[0-9A-F]+) ', self.messages, flags=re.M)]
        self.assertTrue(routed)
        self.assertEqual([], ['0x%X' % t for t in routed if t not in named])
        self.assertIn('const uint32_t TID_RtnDissemination = 0xF102;', tids)
        self.assertIn('const uint32_t TID_RtnDepthMarketDataUpdate = 0xF103;', tids)

    def test_unknown_structure_in_a_request(self):
        bad = replace_line(self.messages, r'^request 31 ', 'request 31 ReqInputOrder framed dialog 0x4000 CZEBNoSuchField rsp=0x4001')
        self.assert_refused(self.run_generator(messages=bad), 'unknown structure CZEBNoSuchField', 'ReqInputOrder')

    def test_unknown_structure_in_a_callback(self):
        bad = replace_line(self.messages, r'^callback 348 ', 'callback 348 OnRtnOrder return CZEBNoSuchField 0xF001')
        self.assert_refused(self.run_generator(messages=bad), 'unknown structure CZEBNoSuchField')

    def test_duplicate_request_tid(self):
        bad = replace_line(self.messages, r'^request 32 ', 'request 32 ReqParkedOrder framed dialog 0x4000 CZEBParkedOrderField rsp=0x4003')
        self.assert_refused(self.run_generator(messages=bad), 'duplicate request TID 0x4000')

    def test_duplicate_incoming_tid(self):
        bad = replace_line(self.messages, r'^callback 349 ', 'callback 349 OnRtnTrade return CZEBTradeField 0xF001')
        self.assert_refused(self.run_generator(messages=bad), 'duplicate incoming TID 0xF001')

    def test_duplicate_or_missing_slot(self):
        bad = replace_line(self.messages, r'^request 32 ', 'request 31 ReqParkedOrder framed dialog 0x4002 CZEBParkedOrderField rsp=0x4003')
        self.assert_refused(self.run_generator(messages=bad), 'API slot 31 out of order (expected 32)')
        bad = replace_line(self.messages, r'^callback 17 ', None)
        self.assert_refused(self.run_generator(messages=bad), 'callback slot 18 out of order (expected 17)')

    def test_duplicate_names(self):
        bad = replace_line(self.messages, r'^request 32 ', 'request 32 ReqInputOrder framed dialog 0x4002 CZEBParkedOrderField rsp=0x4003')
        self.assert_refused(self.run_generator(messages=bad), 'duplicate API method ReqInputOrder')
        bad = replace_line(self.messages, r'^callback 17 ', 'callback 17 OnRspInputOrder response CZEBParkedOrderField 0x4003')
        self.assert_refused(self.run_generator(messages=bad), 'duplicate callback OnRspInputOrder')

    def test_wrong_counts(self):
        for key, what in (('api 425', 'API slots'), ('spi 494', 'callback slots'), ('framed 398', 'framed requests'),
                          ('query 127', 'framed query requests'), ('handlers 487', 'handlers')):
            number = int(key.split()[1])
            bad = self.messages.replace('counts ', 'counts ', 1).replace(key, '%s %d' % (key.split()[0], number + 1), 1)
            self.assert_refused(self.run_generator(messages=bad), 'the counts state %d %s' % (number + 1, what))
        # A framed request moved to the query flow breaks the flow counts.
        bad = replace_line(self.messages, r'^request 31 ', 'request 31 ReqInputOrder framed query 0x4000 CZEBInputOrderField rsp=0x4001')
        self.assert_refused(self.run_generator(messages=bad), 'framed dialog requests')

    def test_a_response_nobody_delivers(self):
        bad = replace_line(self.messages, r'^request 31 ', 'request 31 ReqInputOrder framed dialog 0x4000 CZEBInputOrderField rsp=0x7777')
        self.assert_refused(self.run_generator(messages=bad), 'response TID 0x7777 is delivered by no callback')

    def test_bad_words(self):
        cases = [
            (r'^request 31 ', 'request 31 ReqInputOrder framed sideways 0x4000 CZEBInputOrderField', 'unknown flow "sideways"'),
            (r'^request 31 ', 'request 31 ReqInputOrder framed direct 0x4000 CZEBInputOrderField', 'dialog or the query flow'),
            (r'^request 31 ', 'request 31 ReqInputOrder framed dialog 4000 CZEBInputOrderField', 'bad TID "4000"'),
            (r'^callback 348 ', 'callback 348 OnRtnOrder rtn CZEBOrderField 0xF001', 'unknown shape "rtn"'),
            (r'^route 0xF102 ', 'route 0x3001 HandleRtnDissemination', 'TID 0x3001 is routed twice'),
            (r'^drop ', 'drop 0x3001', 'both routed and dropped'),
            (r'^callback 341 ', 'callback 341 OnRspError error_response CZEBRspInfoField 0x1', 'carries no structure'),
        ]
        for pattern, line, fragment in cases:
            with self.subTest(line=line):
                self.assert_refused(self.run_generator(messages=replace_line(self.messages, pattern, line)), fragment)

    def test_checked_against_the_package_schema(self):
        cases = [
            (r'^request 31 ', 'request 31 ReqInputOrder framed dialog 0x7F00 CZEBInputOrderField rsp=0x4001',
             'ReqInputOrder: TID 0x7F00 is no package of the package schema'),
            (r'^request 31 ', 'request 31 ReqInputOrder framed dialog 0x4000 CZEBParkedOrderField rsp=0x4001',
             'ReqInputOrder: the package 0x4000 does not carry CZEBParkedOrderField'),
            (r'^callback 348 ', 'callback 348 OnRtnOrder return CZEBOrderField 0xF0F0',
             'OnRtnOrder: TID 0xF0F0 is no package of the package schema'),
            (r'^callback 348 ', 'callback 348 OnRtnOrder return CZEBTradeField 0xF001',
             'OnRtnOrder: the package 0xF001 does not carry CZEBTradeField'),
        ]
        for pattern, line, fragment in cases:
            with self.subTest(line=line):
                self.assert_refused(self.run_generator(messages=replace_line(self.messages, pattern, line)), fragment)

    def test_facade_bound_to_a_wrong_slot(self):
        bad = replace_line(self.facades, r'^spi trader 74 ', 'spi trader 74 OnErrRtnInputOrder 351 error_return CZEBInputOrderField')
        self.assert_refused(self.run_generator(facades=bad), 'OnErrRtnInputOrder: bound to callback slot 351')
        bad = replace_line(self.facades, r'^api md 13 ', 'api md 13 ReqUserLogout 425 forward "21" "x"')
        self.assert_refused(self.run_generator(facades=bad), 'user API slot 425 does not exist')
        bad = replace_line(self.facades, r'^api md 13 ', None)
        self.assert_refused(self.run_generator(facades=bad), 'the counts state 14 md_api slots, the schema holds 13')


if __name__ == '__main__':
    unittest.main()
