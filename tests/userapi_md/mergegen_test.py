#!/usr/bin/env python3
"""The depth-market-data writers follow the update package of the schema, and
the generator refuses a schema whose groups the merge could not write."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
GENERATOR = os.path.join(ROOT, 'tools', 'fieldgen', 'mergegen.py')
FIELDS = os.path.join(ROOT, 'fieldcatalogue', 'schema', 'fields.schema')
PACKAGES = os.path.join(ROOT, 'fieldcatalogue', 'schema', 'packages.schema')
BY_HAND = 'CZEBMarketDataUpdateTimeField,CZEBMarketDataExchangeField'


def read(path):
    with open(path, encoding='utf-8') as f:
        return f.read()


def edit(text, line_start, old, new):
    """The text with old replaced by new in the one line that starts with
    line_start."""
    lines = text.splitlines(True)
    hits = [i for i, l in enumerate(lines) if l.startswith(line_start) and old in l]
    assert len(hits) == 1, (line_start, old)
    lines[hits[0]] = lines[hits[0]].replace(old, new, 1)
    return ''.join(lines)


class MergegenTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.fields = read(FIELDS)
        self.packages = read(PACKAGES)
        self.out = os.path.join(self.dir.name, 'DepthMarketDataGroups.inc')

    def tearDown(self):
        self.dir.cleanup()

    def run_generator(self, fields=None, packages=None, by_hand=BY_HAND):
        fpath = os.path.join(self.dir.name, 'fields.schema')
        ppath = os.path.join(self.dir.name, 'packages.schema')
        with open(fpath, 'w', encoding='utf-8') as f:
            f.write(self.fields if fields is None else fields)
        with open(ppath, 'w', encoding='utf-8') as f:
            f.write(self.packages if packages is None else packages)
        return subprocess.run([sys.executable, GENERATOR, '--fields', fpath, '--packages', ppath,
                               '--record', 'CZEBDepthMarketDataField', '--update', '0xF103',
                               '--key', 'InstrumentID,ExchangeID', '--by-hand', by_hand,
                               '--list-macro', 'KQ_GROUPS', '--out', self.out], capture_output=True, text=True)

    def listed_groups(self):
        text = read(self.out)
        macro = text[text.index('#define KQ_GROUPS(X)'):]
        return [w[2:-1] for w in macro.split() if w.startswith('X(C')]

    def test_the_groups_merged_member_by_member_are_those_of_the_update_package(self):
        self.assertEqual(0, self.run_generator().returncode)
        groups = ['Base', 'Static', 'LastMatch', 'BestPrice', 'Bid23', 'Ask23', 'Bid45', 'Ask45', 'AveragePrice']
        self.assertEqual(['CZEBMarketData%sField' % g for g in groups], self.listed_groups())
        # A group taken out of the package is no longer merged.
        fewer = edit(self.packages, '0xF103 ', ' 0x2481:CZEBMarketDataAveragePriceField:0..1', '')
        fewer = edit(fewer, 'packages ', 'entries 1411', 'entries 1410')
        result = self.run_generator(packages=fewer)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertNotIn('CZEBMarketDataAveragePriceField', self.listed_groups())

    def test_a_group_the_merge_could_not_write_is_refused(self):
        cases = [
            ('a member the record lacks',
             dict(fields=edit(self.fields, 'CZEBMarketDataBaseField ', 'PreDelta:f64', 'PreGamma:f64')),
             ['CZEBMarketDataBaseField.PreGamma', 'no member of CZEBDepthMarketDataField']),
            ('a member of another type, same size',
             dict(fields=edit(self.fields, 'CZEBMarketDataAveragePriceField ', 'AveragePrice:f64', 'AveragePrice:i64')),
             ['CZEBMarketDataAveragePriceField.AveragePrice is i64', 'type and width']),
            ('a member of another width',
             dict(fields=edit(self.fields, 'CZEBMarketDataBid23Field ', 'BidVolume2:i32', 'BidVolume2:c4')),
             ['CZEBMarketDataBid23Field.BidVolume2 is c4']),
            ('a group with a key member not merged by hand',
             dict(by_hand='CZEBMarketDataUpdateTimeField'),
             ['CZEBMarketDataExchangeField carries a key member', '--by-hand']),
            ('a group merged by hand that the update does not carry',
             dict(by_hand=BY_HAND + ',CZEBMarketDataField'),
             ['CZEBMarketDataField, merged by hand, is no group of the update 0xF103']),
        ]
        for name, change, words in cases:
            with self.subTest(name):
                result = self.run_generator(**change)
                self.assertNotEqual(0, result.returncode)
                self.assertIn('mergegen: error:', result.stderr)
                for w in words:
                    self.assertIn(w, result.stderr)
                self.assertFalse(os.path.exists(self.out))


if __name__ == '__main__':
    unittest.main()
