"""Shared by the tests of the schema generators (tools/fieldgen, tools/msggen):
the checked-in schemas, a line of a schema changed, a run of a generator
on schema texts written to a folder of the test's own, and the front forms
the library takes, as the facades' notes write them."""

import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
FIELDS = os.path.join(ROOT, 'fieldcatalogue', 'schema', 'fields.schema')
PACKAGES = os.path.join(ROOT, 'fieldcatalogue', 'schema', 'packages.schema')
SECRETS = os.path.join(ROOT, 'fieldcatalogue', 'schema', 'secrets.schema')
MESSAGES = os.path.join(ROOT, 'userapi_se', 'schema', 'messages.schema')
FACADES = os.path.join(ROOT, 'userapi_se', 'schema', 'facades.schema')


def read(path):
    with open(path, encoding='utf-8') as f:
        return f.read()


def library_forms():
    """The front forms as the library states them (kFrontSchemes in
    network/CServiceName.cpp), written as the notes write them: the scheme
    as it is, the rest in capitals; socks4 and socks4a as one form."""
    with open(os.path.join(ROOT, 'network', 'CServiceName.cpp')) as f:
        table = re.search(r'kFrontSchemes\[\] = \{(.*?)\};', f.read(), flags=re.S).group(1)
    forms = {}
    for scheme, form in re.findall(r'\{"(\w+)", "([^"]+)"\}', table):
        forms[scheme] = ('socks4|socks4a' if scheme.startswith('socks4') else scheme) + '://' + form.upper()
    return forms


def refused_forms(served):
    """The forms a note must not name, from the library's table: each
    scheme (socks4 and socks4a alone, together, and with socks5 as one)
    written with the rest of another scheme's form, and every form of a
    scheme the library does not serve (served: the schemes it serves)."""
    with open(os.path.join(ROOT, 'network', 'CServiceName.cpp')) as f:
        table = re.search(r'kFrontSchemes\[\] = \{(.*?)\};', f.read(), flags=re.S).group(1)
    own = {scheme: form.upper() for scheme, form in re.findall(r'\{"(\w+)", "([^"]+)"\}', table)}
    labels = dict(own)
    labels['socks4|socks4a'] = own['socks4']
    labels['socks4|socks4a|socks5'] = None
    refused = set()
    for label, form in labels.items():
        for other in set(own.values()):
            if other != form or any(s not in served for s in label.split('|')):
                refused.add(label + '://' + other)
    return refused


def refused_forms_named(note, served):
    """The refused forms (see refused_forms) the note names, each as a
    whole: not a start of a longer form, nor the end of a longer scheme."""
    return sorted(form for form in refused_forms(served)
                  if re.search(r'(?<![\w|])' + re.escape(form) + r'(?![\w/\[])', note))


def replace_line(text, pattern, new):
    """Replaces the one line matching pattern (a regex) with new (None drops it)."""
    lines = text.split('\n')
    hits = [i for i, line in enumerate(lines) if re.search(pattern, line)]
    assert len(hits) == 1, (pattern, len(hits))
    if new is None:
        del lines[hits[0]]
    else:
        lines[hits[0]] = new
    return '\n'.join(lines)


def run_on_schemas(generator, folder, schemas, extra=()):
    """Runs the generator on schema texts: each (option, text) of schemas is
    written to <folder>/<option>.schema and given with its option, the output
    goes to <folder>/out. The finished process, its output captured."""
    command = [sys.executable, generator]
    for option, text in schemas:
        path = os.path.join(folder, option.lstrip('-') + '.schema')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        command += [option, path]
    command += ['--out', os.path.join(folder, 'out')] + list(extra)
    return subprocess.run(command, capture_output=True, text=True)
