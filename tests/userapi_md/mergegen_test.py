#!/usr/bin/env python3
"""The depth-market-data writers follow the update package of the schema, and
the generator refuses a schema whose groups the merge could not write."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from generator_kit import FIELDS, PACKAGES, ROOT, read, replace_line, run_on_schemas  # noqa: E402

GENERATOR = os.path.join(ROOT, 'tools', 'fieldgen', 'mergegen.py')
UPDATE = r'^0xF103 '


def line_of(text, pattern):
    return [l for l in text.split('\n') if pattern in l][0]


def edit_line(text, start, old, new):
    """The text with old replaced by new in the line that starts with start."""
    line = line_of(text, start)
    assert line.startswith(start) and old in line, (start, old)
    return replace_line(text, '^' + start, line.replace(old, new, 1))


class MergegenTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.fields = read(FIELDS)
        self.packages = read(PACKAGES)
        self.out = os.path.join(self.dir.name, 'out', 'include', 'userapi_se', 'md', 'DepthMarketDataGroups.inc')

    def tearDown(self):
        self.dir.cleanup()

    def run_generator(self, fields=None, packages=None):
        return run_on_schemas(GENERATOR, self.dir.name,
                              [('--fields', self.fields if fields is None else fields),
                               ('--packages', self.packages if packages is None else packages)])

    def update_changed(self, old, new, entries):
        """The package schema with the update's entries changed and the entry
        count moved by entries."""
        changed = edit_line(self.packages, '0xF103 ', old, new)
        counts = line_of(changed, 'packages ')
        total = int(counts.split()[3])
        return replace_line(changed, '^packages ', counts.replace('entries %d' % total, 'entries %d' % (total + entries)))

    def listed_groups(self):
        text = read(self.out)
        macro = text[text.index('#define KQ_DEPTH_MERGE_GROUPS(X)'):]
        return [w[2:-1] for w in macro.split() if w.startswith('X(C')]

    def test_the_groups_merged_member_by_member_are_those_of_the_update_package(self):
        result = self.run_generator()
        self.assertEqual(0, result.returncode, result.stderr)
        groups = ['Base', 'Static', 'LastMatch', 'BestPrice', 'Bid23', 'Ask23', 'Bid45', 'Ask45', 'AveragePrice']
        self.assertEqual(['CZEBMarketData%sField' % g for g in groups], self.listed_groups())
        # A group taken out of the package is no longer merged.
        result = self.run_generator(packages=self.update_changed(' 0x2481:CZEBMarketDataAveragePriceField:0..1', '', -1))
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertNotIn('CZEBMarketDataAveragePriceField', self.listed_groups())

    def test_a_group_the_merge_could_not_write_is_refused(self):
        cases = [
            ('a member the record lacks',
             dict(fields=edit_line(self.fields, 'CZEBMarketDataBaseField ', 'PreDelta:f64', 'PreGamma:f64')),
             ['CZEBMarketDataBaseField.PreGamma', 'no member of CZEBDepthMarketDataField']),
            ('a member of another type, same size',
             dict(fields=edit_line(self.fields, 'CZEBMarketDataAveragePriceField ', 'AveragePrice:f64',
                                   'AveragePrice:i64')),
             ['CZEBMarketDataAveragePriceField.AveragePrice is i64', 'type and width']),
            ('a member of another width',
             dict(fields=edit_line(self.fields, 'CZEBMarketDataBid23Field ', 'BidVolume2:i32', 'BidVolume2:c4')),
             ['CZEBMarketDataBid23Field.BidVolume2 is c4']),
            ('a group with a key member the merge has no rule for',
             dict(packages=self.update_changed(' 0x2481:', ' 0x0718:CZEBQryDepthMarketDataField:0..1 0x2481:', 1)),
             ['CZEBQryDepthMarketDataField carries a key member', 'BY_HAND']),
            ('a group merged by hand that the update does not carry',
             dict(packages=self.update_changed(' 0x2440:CZEBMarketDataExchangeField:0..1', '', -1)),
             ['CZEBMarketDataExchangeField, merged by hand, is no group of the update 0xF103']),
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
