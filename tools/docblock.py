"""A generated block of a document: the lines between two marker comments,
checked against what a tool makes of them, or rewritten with it.

The tools that keep a table of the documents in step with the build
(layercheck/layercheck.py, simfront/simfront_doc.py) share it.
"""


def block_span(text, begin, end):
    """(start, end) of the text between the line that starts with begin and
    the marker end, or None."""
    first = text.find(begin)
    last = text.find(end)
    if first < 0 or last < first:
        return None
    return text.index("\n", first) + 1, last


def check_or_write(path, begin, end, make, write, what, differs):
    """The problems of the block of the document at path: make(block) gives
    what the block should hold; with write, a block that differs is
    rewritten. what names the block, differs says how it differs (with the
    command that rewrites it)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    span = block_span(text, begin, end)
    if span is None:
        return ["%s: no %s between \"%s\" and \"%s\"" % (path, what, begin, end)]
    block = text[span[0]:span[1]]
    wanted = make(block)
    if block == wanted:
        return []
    if write:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text[:span[0]] + wanted + text[span[1]:])
        return []
    return ["%s: %s" % (path, differs)]
