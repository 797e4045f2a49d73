"""clang's syntax tree as JSON (-Xclang -ast-dump=json): with a filter
(-Xclang -ast-dump-filter=NAME), clang writes one JSON object for each
declaration whose qualified name holds NAME, one after another."""

import json


def json_objects(text):
    """The JSON objects of clang's output, in order."""
    decoder, at = json.JSONDecoder(), 0
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at >= len(text):
            return
        node, at = decoder.raw_decode(text, at)
        yield node
