#!/usr/bin/env python3
"""The catalogue generator refuses an inconsistent schema with a clear message."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from generator_kit import FIELDS, PACKAGES, ROOT, SECRETS, read, run_on_schemas  # noqa: E402

GENERATOR = os.path.join(ROOT, 'tools', 'fieldgen', 'fieldgen.py')


class FieldgenTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.fields = read(FIELDS)
        self.packages = read(PACKAGES)
        self.secrets = read(SECRETS)

    def tearDown(self):
        self.dir.cleanup()

    def run_generator(self, fields=None, packages=None, secrets=None, extra=()):
        return run_on_schemas(GENERATOR, self.dir.name,
                              [('--fields', self.fields if fields is None else fields),
                               ('--packages', self.packages if packages is None else packages),
                               ('--secrets', self.secrets if secrets is None else secrets)], extra)

    def assertRefused(self, result, *words):
        self.assertNotEqual(0, result.returncode)
        self.assertIn('fieldgen: error:', result.stderr)
        for w in words:
            self.assertIn(w, result.stderr)

    def replace(self, text, old, new):
        self.assertIn(old, text)
        return text.replace(old, new, 1)

    def test_the_schema_generates_every_file_and_an_unchanged_rerun_rewrites_nothing(self):
        self.assertEqual(0, self.run_generator().returncode)
        out = os.path.join(self.dir.name, 'out')
        names = ['include/ZEBFieldStructs.h', 'include/fieldcatalogue/FieldDescribes.h',
                 'include/fieldcatalogue/FieldDescribes.inc', 'src/PackageDefineTable.cpp',
                 'include/fieldcatalogue/FieldStraightShuffles.h', 'src/FieldStraightShuffles0.cpp',
                 'include/fieldcatalogue/FieldTextEnds.h']
        stamps = {}
        for n in names:
            path = os.path.join(out, n)
            self.assertTrue(os.path.getsize(path) > 0, n)
            os.utime(path, (1, 1))
            stamps[n] = os.path.getmtime(path)
        self.assertEqual(0, self.run_generator().returncode)
        for n in names:
            self.assertEqual(stamps[n], os.path.getmtime(os.path.join(out, n)), n)
        inc = read(os.path.join(out, 'include/fieldcatalogue/FieldDescribes.inc'))
        # The description in GBK bytes, as escapes.
        self.assertIn('"CZEBAccountPropertyField", "\\xd2\\xf8\\xd0\\xd0\\xd5\\xcb\\xbb\\xa7\\xca\\xf4\\xd0\\xd4"', inc)
        self.assertLess(inc.index('g_CZEBVerifyInvestorPasswordFieldDescribe('), inc.index('g_PackageDefineMap('))

    def test_every_structure_has_its_straight_shuffles_in_exactly_one_part(self):
        self.assertEqual(0, self.run_generator(extra=['--straight-parts', '3']).returncode)
        out = os.path.join(self.dir.name, 'out')
        names = [l.split()[0] for l in self.fields.splitlines()
                 if l and not l.startswith('#') and not l.startswith('structures ')]
        self.assertEqual(433, len(names))
        header = read(os.path.join(out, 'include/fieldcatalogue/FieldStraightShuffles.h'))
        inc = read(os.path.join(out, 'include/fieldcatalogue/FieldDescribes.inc'))
        parts = [read(os.path.join(out, 'src/FieldStraightShuffles%d.cpp' % k)) for k in range(3)]
        self.assertFalse(os.path.exists(os.path.join(out, 'src/FieldStraightShuffles3.cpp')))
        for name in names:
            straight = 'g_%sStraightShuffle' % name
            self.assertIn('void %s(int kind, char* to, const char* from);' % straight, header)
            self.assertIn('g_%sDescribe(kBuildOf%s, kTablesOf%s.Tables(), &%s);' % (name, name, name, straight), inc)
            defined = [k for k, part in enumerate(parts)
                       if 'void %s(int kind, char* to, const char* from)\n{\n'
                          '    CFieldDescribeStraight<kBuildOf%s>::Shuffle(kind, to, from);' % (straight, name)
                       in part]
            self.assertEqual(1, len(defined), name)
            # Built in that part from the same members as in the catalogue.
            members = inc[inc.index('kMembersOf%s[] = {' % name):]
            members = members[:members.index('};')]
            self.assertIn(members, parts[defined[0]])
        # The parts share the work about evenly.
        sizes = [len(part) for part in parts]
        self.assertLess(max(sizes), 2 * min(sizes))

    def test_a_wrong_native_size_is_refused(self):
        bad = self.replace(self.fields, 'CZEBExchangeSequenceField 0x2492 20 14', 'CZEBExchangeSequenceField 0x2492 16 14')
        self.assertRefused(self.run_generator(fields=bad), 'CZEBExchangeSequenceField', 'native size 16', 'gives 20')

    def test_a_wrong_wire_length_is_refused(self):
        bad = self.replace(self.fields, 'CZEBExchangeSequenceField 0x2492 20 14', 'CZEBExchangeSequenceField 0x2492 20 15')
        self.assertRefused(self.run_generator(fields=bad), 'CZEBExchangeSequenceField', 'wire length 15')

    def test_a_wrong_member_count_is_refused(self):
        bad = self.replace(self.fields, 'CZEBExchangeSequenceField 0x2492 20 14 3', 'CZEBExchangeSequenceField 0x2492 20 14 4')
        self.assertRefused(self.run_generator(fields=bad), 'CZEBExchangeSequenceField', '4 members')

    def test_a_wrong_stated_offset_is_refused(self):
        bad = self.replace(self.fields, 'SequenceNo:i32@12/9', 'SequenceNo:i32@9/9')
        self.assertRefused(self.run_generator(fields=bad), 'CZEBExchangeSequenceField.SequenceNo', 'native offset 9')

    def test_a_wrong_structure_count_is_refused(self):
        bad = self.replace(self.fields, 'structures 433', 'structures 432')
        self.assertRefused(self.run_generator(fields=bad), 'states 432 structures')

    def test_a_duplicate_structure_is_refused(self):
        line = [l for l in self.fields.splitlines() if l.startswith('CZEBRspInfoField ')][0]
        bad = self.replace(self.fields, 'structures 433', 'structures 434') + line + '\n'
        self.assertRefused(self.run_generator(fields=bad), 'duplicate structure CZEBRspInfoField')

    def test_a_duplicate_member_is_refused(self):
        bad = self.replace(self.fields, 'MarketStatus:c1', 'ExchangeID:c1')
        self.assertRefused(self.run_generator(fields=bad), 'duplicate member ExchangeID')

    def test_a_description_without_gbk_form_is_refused(self):
        line = [l for l in self.fields.splitlines() if l.startswith('CZEBRspInfoField ')][0]
        bad = self.replace(self.fields, line, line.replace('"', '"\U0001F600', 1))
        self.assertRefused(self.run_generator(fields=bad), 'CZEBRspInfoField', 'GBK')

    def test_a_package_naming_an_unknown_structure_is_refused(self):
        bad = self.replace(self.packages, ':CZEBReqUserLoginField:', ':CZEBReqUserLogonField:')
        self.assertRefused(self.run_generator(packages=bad), 'unknown structure CZEBReqUserLogonField')

    def test_an_entry_with_a_foreign_field_identifier_is_refused(self):
        bad = self.replace(self.packages, '0x1002:CZEBReqUserLoginField', '0x1003:CZEBReqUserLoginField')
        self.assertRefused(self.run_generator(packages=bad), 'entry FID 0x1003')

    def test_wrong_package_counts_are_refused(self):
        bad = self.replace(self.packages, 'packages 948 entries 1411', 'packages 948 entries 1410')
        self.assertRefused(self.run_generator(packages=bad), '948 definitions with 1410 entries')

    def test_bad_bounds_are_refused(self):
        bad = self.replace(self.packages, ':CZEBReqUserLoginField:1..1', ':CZEBReqUserLoginField:2..1')
        self.assertRefused(self.run_generator(packages=bad), 'bad bounds 2..1')

    def secret_holders(self):
        header = read(os.path.join(self.dir.name, 'out', 'include/fieldcatalogue/FieldDescribes.h'))
        return set(re.findall(r'inline constexpr bool kFieldHoldsSecret<(\w+)> = true;', header))

    def test_every_structure_with_a_credential_is_marked_and_no_other(self):
        self.assertEqual(0, self.run_generator().returncode)
        holders = self.secret_holders()
        cases = [
            # structure, marked, why
            ('CZEBReqUserLoginField', True, 'Password, OneTimePassword'),
            ('CZEBUserPasswordUpdateField', True, 'OldPassword, NewPassword'),
            ('CZEBTransferBankToFutureReqField', True, 'FutureAccPwd'),
            ('CZEBTransferQryBankReqField', True, 'FutureAccPwd'),
            ('CZEBLoginInfoField', True, 'PasswordDeprecated, OneTimePassword, SmsCode'),
            ('CZEBAuthenticationCodeField', True, 'AuthCode, PreAuthCode'),
            ('CZEBAppAuthenticationCodeField', True, 'AuthCode, PreAuthCode'),
            ('CZEBReqAuthenticateField', True, 'AuthCode'),
            ('CZEBCFMMCBrokerKeyField', True, 'CurrentKey'),
            ('CZEBCFMMCTradingAccountKeyField', True, 'CurrentKey'),
            ('CZEBCFMMCTradingAccountTokenField', True, 'Token'),
            ('CZEBNotifyFutureSignInField', True, 'PinKey, MacKey'),
            ('CZEBRspFutureSignInField', True, 'PinKey, MacKey'),
            ('CZEBBrokerUserOTPParamField', True, 'AuthKey'),
            ('CZEBManualSyncBrokerUserOTPField', True, 'FirstOTP, SecondOTP'),
            ('CZEBBrokerUserSmsCodeField', True, 'SmsCode'),
            ('CZEBTransferQryDetailRspField', False, 'CertCode is a document number'),
            ('CZEBReqApiHandshakeField', False, 'CryptoKeyVersion is a version'),
            ('CZEBAuthenticationInfoField', False, 'AuthInfo is a challenge or its answer'),
            ('CZEBQueryCFMMCTradingAccountTokenField', False, 'asks for a token, holds none'),
            ('CZEBRspSmsCodeGenerateField', False, 'BrokerID and UserID only'),
            ('CZEBRspInfoField', False, 'no secret'),
        ]
        for name, marked, why in cases:
            self.assertIn('struct %s\n' % name, read(os.path.join(self.dir.name, 'out', 'include/ZEBFieldStructs.h')))
            self.assertEqual(marked, name in holders, '%s: %s' % (name, why))

    def test_a_secret_member_that_no_structure_has_is_refused(self):
        self.assertRefused(self.run_generator(secrets=self.secrets + 'SessionKey\n'),
                           'secrets.schema:', 'SessionKey', 'no structure')

    def test_a_secret_member_listed_twice_is_refused(self):
        self.assertRefused(self.run_generator(secrets=self.secrets + 'Token\n'), 'Token', 'listed twice')

    def test_a_password_member_left_out_of_the_list_is_refused(self):
        for name in ('FutureAccPwd', 'NewBankPassWord', 'PasswordDeprecated'):
            bad = self.replace(self.secrets, '\n%s\n' % name, '\n')
            self.assertRefused(self.run_generator(secrets=bad), '.%s' % name, 'not listed')


if __name__ == '__main__':
    unittest.main()
