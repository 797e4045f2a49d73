#!/usr/bin/env python3
"""When the pointers a callback receives may be null: the facade schema's
nulls lines, made into the public headers' notes (facadegen.py) and into the
table of a Markdown document, between two marker comments.

  nulls <callbacks, comma separated, or a shape> "<the structure>" "<pRspInfo>"

Each text says when that pointer is null ("null when ...", "never null ...")
or is - where the callback has no such pointer. A line naming callbacks holds
for them in every facade that has them; a shape's line (event, response,
error_response, return, error_return) for every other callback of the shape.

  callbacknulls.py --messages M --facades F --fields S --check-doc DOC   fail when DOC's table differs
  callbacknulls.py --messages M --facades F --fields S --write-doc DOC   rewrite DOC's table
"""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..'))
import msggen  # noqa: E402  (schema readers; puts fieldgen on the path)
import fieldgen  # noqa: E402
import docblock  # noqa: E402  (tools/docblock.py)

SHAPES = ('event', 'response', 'error_response', 'return', 'error_return')
# The shapes whose callbacks receive response information.
WITH_RSPINFO = ('response', 'error_response', 'error_return')
# How the document names the callbacks of a shape.
SHAPE_NAMES = {
    'event': 'the events',
    'response': 'every other answer (`OnRsp...`)',
    'error_response': 'the error answers',
    'return': 'the returns (`OnRtn...`)',
    'error_return': 'the error returns (`OnErrRtn...`)',
}
# The facades, in the order the document names them.
FACADES = (('trader', 'the trader library'), ('md', 'the market-data library'))

DOC_BEGIN = '<!-- callback nulls: begin'
DOC_END = '<!-- callback nulls: end -->'


class NullsError(Exception):
    pass


class NullRule:
    def __init__(self, lineno, names, shape, structure, rspinfo):
        self.lineno = lineno
        self.names = names        # the callbacks it names (empty for a shape's line)
        self.shape = shape        # the shape it holds for (None for named callbacks)
        self.structure = structure  # the text for the structure, or None (-)
        self.rspinfo = rspinfo    # the text for pRspInfo, or None (-)
        self.callbacks = []       # (facade, spi row) it holds for, in slot order


def read_rules(path):
    """The nulls lines of the facade schema, in order."""
    rules = []
    for lineno, line in enumerate(fieldgen.read_lines(path), 1):
        if not line.strip() or line.lstrip().startswith('#'):
            continue
        words = msggen.split_line(line, path, lineno)
        if not words or words[0] != 'nulls':
            continue
        if len(words) != 4 or not words[2].strip() or not words[3].strip():
            raise NullsError('%s:%d: nulls: expected <callbacks or shape> "<the structure>" "<pRspInfo>"'
                             % (path, lineno))
        texts = [None if w == '-' else w for w in words[2:4]]
        if words[1] in SHAPES:
            rules.append(NullRule(lineno, [], words[1], texts[0], texts[1]))
        else:
            rules.append(NullRule(lineno, words[1].split(','), None, texts[0], texts[1]))
    return rules


def resolve(rules, tables, path):
    """Gives every callback of every facade its rule: {(facade, name): rule}.
    Refuses a callback without a rule, a name no facade has, a callback
    named twice, and a text for a pointer the callback lacks (or - for one it
    has)."""
    named = {}
    shaped = {}
    for r in rules:
        if r.shape is not None:
            if r.shape in shaped:
                raise NullsError('%s:%d: a second nulls line for the shape %s' % (path, r.lineno, r.shape))
            shaped[r.shape] = r
        for name in r.names:
            if name in named:
                raise NullsError('%s:%d: a second nulls line for %s' % (path, r.lineno, name))
            named[name] = r
    found = set()
    result = {}
    for facade, _ in FACADES:
        for row in tables.get('%s_spi' % facade, []):
            rule = named.get(row.name) or shaped.get(row.shape)
            if rule is None:
                raise NullsError('%s: no nulls line for %s (%s, shape %s)' % (path, row.name, facade, row.shape))
            if row.name in named:
                found.add(row.name)
            has = (row.structure is not None, row.shape in WITH_RSPINFO)
            for what, text, present in (('structure', rule.structure, has[0]), ('pRspInfo', rule.rspinfo, has[1])):
                if (text is not None) != present:
                    raise NullsError('%s:%d: %s %s %s, but the line %s' % (
                        path, rule.lineno, row.name, 'has' if present else 'has no', what,
                        'says -' if text is None else 'gives a text for it'))
            rule.callbacks.append((facade, row))
            result[(facade, row.name)] = rule
    for name in named:
        if name not in found:
            raise NullsError('%s:%d: nulls: no facade has a callback %s' % (path, named[name].lineno, name))
    return result


def header_note(rule, structure_param):
    """What the public header says of one callback's pointers (None when it
    has none)."""
    parts = []
    if rule.structure is not None:
        parts.append('%s is %s.' % (structure_param, rule.structure))
    if rule.rspinfo is not None:
        parts.append('pRspInfo is %s.' % rule.rspinfo)
    return ' '.join(parts) if parts else None


def callbacks_cell(rule):
    """The callbacks a rule holds for, as the document's table names them."""
    if rule.shape is None:
        names = ', '.join('`%s`' % name for name in rule.names)
        facades = set(f for f, _ in rule.callbacks)
        if len(facades) == 1:
            names += ' (%s only)' % dict(FACADES)[facades.pop()]
        return names
    parts = []
    for facade, library in FACADES:
        names = [row.name for f, row in rule.callbacks if f == facade]
        if not names:
            continue
        if len(names) <= 4:
            parts.append('%s of %s' % (', '.join('`%s`' % n for n in names), library))
        else:
            parts.append('%d of %s' % (len(names), library))
    return '%s: %s' % (SHAPE_NAMES[rule.shape], '; '.join(parts))


# Names of the interface in a text, set as code in the document.
CODE_WORDS = re.compile(r'\b(bIsLast|nCount|nRequestID|ErrorID|pRspInfo|(?:On|Req)[A-Z]\w*)\b')


def cell(text):
    if text is None:
        return '(no such pointer)'
    return CODE_WORDS.sub(r'`\1`', text).replace('|', '\\|')


def render(rules):
    """The Markdown table, a row for each rule that holds for a callback with
    a pointer, in the schema's order."""
    out = ['| callbacks | the structure (first pointer) | `pRspInfo` |', '|---|---|---|']
    for r in rules:
        if not r.callbacks or (r.structure is None and r.rspinfo is None):
            continue
        out.append('| %s | %s | %s |' % (callbacks_cell(r), cell(r.structure), cell(r.rspinfo)))
    return '\n'.join(out) + '\n'


def load(messages, facades, fields):
    """The rules of the facade schema, each with the callbacks it holds for."""
    try:
        _, structures = fieldgen.parse_structures(fields)
    except fieldgen.SchemaError as e:
        raise NullsError(str(e))
    m = msggen.parse_messages(messages, structures)
    tables = msggen.parse_facades(facades, m)
    rules = read_rules(facades)
    resolve(rules, tables, facades)
    return rules


def doc_problems(path, wanted, write):
    return docblock.check_or_write(
        path, DOC_BEGIN, DOC_END, lambda block: wanted, write, 'table of null pointers',
        'the table of null pointers differs from the facade schema\'s nulls lines; rewrite it with '
        'tools/msggen/callbacknulls.py --messages userapi_se/schema/messages.schema '
        '--facades userapi_se/schema/facades.schema --fields fieldcatalogue/schema/fields.schema '
        '--write-doc %s' % path)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--messages', required=True)
    ap.add_argument('--facades', required=True)
    ap.add_argument('--fields', required=True)
    group = ap.add_mutually_exclusive_group(required=True)
    group.add_argument('--check-doc', metavar='DOC', help='check DOC\'s table against the schema')
    group.add_argument('--write-doc', metavar='DOC', help='rewrite DOC\'s table from the schema')
    args = ap.parse_args(argv)
    try:
        rules = load(args.messages, args.facades, args.fields)
    except (msggen.SchemaError, NullsError) as e:
        print('callbacknulls: error: %s' % e, file=sys.stderr)
        return 1
    problems = doc_problems(args.check_doc or args.write_doc, render(rules), args.write_doc is not None)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
