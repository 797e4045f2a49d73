#!/usr/bin/env python3
"""tools/msggen/callbacknulls.py: the facade schema's nulls lines as the
public headers' callback notes and as the table of a document; a schema
that leaves a callback out, names one that does not exist or speaks of a
pointer a callback lacks is refused, and a table that drifted is found and
rewritten."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
TOOL = os.path.join(ROOT, 'tools', 'msggen', 'callbacknulls.py')
GEN = os.path.join(ROOT, 'tools', 'msggen', 'facadegen.py')
MESSAGES = os.path.join(ROOT, 'userapi_se', 'schema', 'messages.schema')
FACADES = os.path.join(ROOT, 'userapi_se', 'schema', 'facades.schema')
FIELDS = os.path.join(ROOT, 'fieldcatalogue', 'schema', 'fields.schema')

sys.path.insert(0, os.path.join(ROOT, 'tools', 'msggen'))
import callbacknulls  # noqa: E402

FACADE_CALLS = {
    'trader': ['--facade', 'trader', '--namespace', 'zrn_kavi', '--api-class', 'CQuarnWevoTraderApi',
               '--spi-class', 'CQuarnWevoTraderSpi', '--factory', 'CreateWevoTraderApi',
               '--impl', 'CWevoTraderApiImpl', '--folder', 'traderapi', '--prefix', 'Trader'],
    'md': ['--facade', 'md', '--namespace', 'zrn_kavi', '--api-class', 'CQuarnWevoMdApi',
           '--spi-class', 'CQuarnWevoMdSpi', '--factory', 'CreateWevoMdApi', '--impl', 'CWevoMdApiImpl',
           '--folder', 'mdapi', '--prefix', 'Md', '--public-dir', 'public', '--comment-width', '80',
           '--named-callbacks'],
}


def tool(facades, *args):
    return subprocess.run([sys.executable, TOOL, '--messages', MESSAGES, '--facades', facades, '--fields', FIELDS]
                          + list(args), capture_output=True, text=True)


def facadegen(out, facades, facade):
    return subprocess.run([sys.executable, GEN, '--messages', MESSAGES, '--facades', facades, '--fields', FIELDS,
                           '--out', out] + FACADE_CALLS[facade], capture_output=True, text=True)


def comments_of_callbacks(header):
    """{callback: its comment} of a public header's callback class."""
    body = header[header.index('class CQuarnWevo'):header.index('protected:')]
    result = {}
    comment = []
    for line in body.splitlines():
        stripped = line.strip()
        if stripped.startswith('//'):
            comment.append(stripped[2:].strip())
            continue
        m = re.match(r'virtual void (On\w+)\(', stripped)
        if m:
            result[m.group(1)] = ' '.join(comment)
        if stripped and not stripped.startswith('(void)') and stripped not in ('{', '}') \
                and not stripped.startswith('} //'):
            comment = []
    return result


class CallbackNullsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def schema_with(self, old, new):
        """A copy of the facade schema with one text replaced."""
        with open(FACADES, encoding='utf-8') as f:
            text = f.read()
        self.assertIn(old, text)
        path = self.path('facades.schema')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text.replace(old, new, 1))
        return path

    def test_every_callback_of_both_headers_carries_its_note_from_the_schema(self):
        rules = callbacknulls.load(MESSAGES, FACADES, FIELDS)
        for facade in ('trader', 'md'):
            out = self.path(facade)
            r = facadegen(out, FACADES, facade)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(out, 'public', FACADE_CALLS[facade][5] + '.h'), encoding='utf-8') as f:
                comments = comments_of_callbacks(f.read())
            named = dict((row.name, (rule, row)) for rule in rules for f, row in rule.callbacks if f == facade)
            self.assertEqual(sorted(comments), sorted(named))
            for name, comment in comments.items():
                self.assertTrue(comment, '%s has no note in the %s header' % (name, facade))
                rule, row = named[name]
                if rule.shape == 'event':
                    continue
                structure = 'p' + re.sub(r'Field$', '', re.sub(r'^CZEB', '', row.structure)) \
                    if row.structure else None
                self.assertIn(' '.join(callbacknulls.header_note(rule, structure).split()), comment, name)

    def test_the_cases_the_documents_rely_on(self):
        rules = callbacknulls.load(MESSAGES, FACADES, FIELDS)
        by_name = dict(((f, row.name), rule) for rule in rules for f, row in rule.callbacks)
        cases = [
            # facade, callback, structure's text starts, pRspInfo's text starts
            ('trader', 'OnRspUserLogout', 'null when', 'null when'),
            ('md', 'OnRspUserLogout', 'null when', 'null when'),
            ('trader', 'OnRspQryOrder', 'null when', 'null when'),
            ('trader', 'OnRspUserLogin', 'never null', 'never null'),
            ('md', 'OnRspUserLogin', 'never null', 'never null'),
            ('trader', 'OnRspAuthenticate', 'null when', 'null when'),
            ('md', 'OnRspSubscribeMarketData', 'null when', 'null when'),
            ('md', 'OnRspUnsubscribeSpecificInstrument', 'null when', 'null when'),
            ('trader', 'OnErrRtnInputOrder', 'null when', 'null when'),
            ('trader', 'OnRtnOrder', 'never null', None),
            ('md', 'OnRtnDepthMarketData', 'never null', None),
            ('trader', 'OnRspError', None, 'null only when'),
            ('trader', 'OnFrontDisconnected', None, None),
        ]
        for facade, name, structure, rspinfo in cases:
            rule = by_name[(facade, name)]
            for text, start in ((rule.structure, structure), (rule.rspinfo, rspinfo)):
                if start is None:
                    self.assertIsNone(text, name)
                else:
                    self.assertTrue(text.startswith(start), '%s: %s' % (name, text))

    def test_a_table_that_drifted_is_found_and_rewritten(self):
        doc = self.path('doc.md')
        with open(doc, 'w', encoding='utf-8') as f:
            f.write('# Doc\n\n%s (how)\n| an old table |\n%s\n\nafter\n'
                    % (callbacknulls.DOC_BEGIN, callbacknulls.DOC_END))
        r = tool(FACADES, '--check-doc', doc)
        self.assertEqual(r.returncode, 1)
        self.assertIn('--write-doc', r.stderr)
        r = tool(FACADES, '--write-doc', doc)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = tool(FACADES, '--check-doc', doc)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(doc, encoding='utf-8') as f:
            text = f.read()
        self.assertTrue(text.startswith('# Doc\n\n'))
        self.assertTrue(text.endswith('%s\n\nafter\n' % callbacknulls.DOC_END))
        self.assertIn('| `OnRspUserLogin` | never null |', text)
        self.assertNotIn('an old table', text)
        # A changed text of the schema is a drift of the document's table.
        changed = self.schema_with('nulls return "never null" -', 'nulls return "never null, truly" -')
        r = tool(changed, '--check-doc', doc)
        self.assertEqual(r.returncode, 1)
        without = self.path('without.md')
        with open(without, 'w', encoding='utf-8') as f:
            f.write('no markers\n')
        r = tool(FACADES, '--check-doc', without)
        self.assertEqual(r.returncode, 1)
        self.assertIn('no table of null pointers', r.stderr)

    def test_refusals(self):
        import fieldgen
        import msggen
        _, structures = fieldgen.parse_structures(FIELDS)
        messages = msggen.parse_messages(MESSAGES, structures)
        cases = [
            ('nulls return "never null" -\n', '', 'no nulls line for OnRtnOrder'),
            ('nulls OnRspError -', 'nulls OnRspError,OnRspNothing -', 'no facade has a callback OnRspNothing'),
            ('nulls error_return "null when the return carries no row of its structure"',
             'nulls error_return -', 'has structure'),
            ('nulls return "never null" -', 'nulls return "never null" "null"', 'has no pRspInfo'),
            ('nulls event - -', 'nulls event - -\nnulls OnRtnOrder "never null" -\nnulls OnRtnOrder "x" -',
             'a second nulls line for OnRtnOrder'),
            ('nulls event - -', 'nulls event -', 'nulls: expected'),
        ]
        for old, new, message in cases:
            schema = self.schema_with(old, new)
            with self.assertRaises(callbacknulls.NullsError, msg=new) as caught:
                callbacknulls.resolve(callbacknulls.read_rules(schema), msggen.parse_facades(schema, messages),
                                      schema)
            self.assertIn(message, str(caught.exception), new)
        # The facade generator and the document's tool refuse such a schema.
        schema = self.schema_with(cases[0][0], cases[0][1])
        for r in (facadegen(self.path('out'), schema, 'trader'),
                  tool(schema, '--check-doc', os.path.join(ROOT, 'docs', 'api.md'))):
            self.assertEqual(r.returncode, 1)
            self.assertIn(cases[0][2], r.stderr)


if __name__ == '__main__':
    unittest.main()
