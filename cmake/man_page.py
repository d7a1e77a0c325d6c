#!/usr/bin/env python3
"""A manual page from a page of the manual in docs/, so the two say the same.

man_page.py PAGE.md OUT.1 NAME SUMMARY VERSION [SEE_ALSO...]

The page's own title gives way to NAME and SUMMARY; its ## headings become sections and its
### headings subsections; paragraphs, lists, code and tables (through tbl) are kept, a
picture becomes a line naming it. The markdown read is the manual's own: headings, blank-
line paragraphs, "- " lists (continued by indented lines), ``` blocks, | tables, **bold**,
`code`, [links](...) and ![pictures](...)."""
import re
import sys


def escape(text):
    text = text.replace('\\', '\\e').replace('-', '\\-')
    return text


def inline(text):
    """Markdown of one line or paragraph as roff: code and bold in bold, links as their text."""
    text = re.sub(r'!\[([^\]]*)\]\(([^)]*)\)', lambda m: '(picture: ' + m.group(1) + ', docs/' + m.group(2) + ')', text)
    text = re.sub(r'\[([^\]]*)\]\([^)]*\)', r'\1', text)
    parts = re.split(r'(`[^`]*`|\*\*[^*]+\*\*)', text)
    out = ''
    for p in parts:
        if p.startswith('`') and p.endswith('`') and len(p) > 1:
            out += '\\fB' + escape(p[1:-1]) + '\\fR'
        elif p.startswith('**') and p.endswith('**') and len(p) > 3:
            out += '\\fB' + escape(p[2:-2]) + '\\fR'
        else:
            out += escape(p)
    return out


def line_start(text):
    """A roff text line may not begin with a control character."""
    return '\\&' + text if text.startswith(('.', "'")) else text


def cells(row):
    row = row.strip()
    if row.startswith('|'):
        row = row[1:]
    if row.endswith('|'):
        row = row[:-1]
    return [c.strip() for c in re.split(r'(?<!\\)\|', row)]


def table(rows):
    head, body = cells(rows[0]), [cells(r) for r in rows[2:]]
    n = len(head)
    # The last column takes what room is left; the others their text's.
    out = ['.TS', 'allbox tab(\x07);', ' '.join(['lb'] * n), ' '.join(['l'] * (n - 1) + ['lx']) + '.']
    out.append('\x07'.join('T{\n' + line_start(inline(c)) + '\nT}' for c in head))
    for r in body:
        r = (r + [''] * n)[:n]
        out.append('\x07'.join('T{\n' + line_start(inline(c)) + '\nT}' for c in r))
    out.append('.TE')
    return out


def convert(lines):
    out, i, para = [], 0, []

    def flush():
        if para:
            out.append('.PP')
            out.append(line_start(inline(' '.join(para))))
            para.clear()

    # The page's title is NAME's; what follows it is the description.
    while i < len(lines) and not lines[i].startswith('# '):
        i += 1
    i += 1
    out.append('.SH DESCRIPTION')
    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if stripped.startswith('```'):
            flush()
            i += 1
            block = []
            while i < len(lines) and not lines[i].strip().startswith('```'):
                block.append(lines[i])
                i += 1
            indent = min((len(b) - len(b.lstrip()) for b in block if b.strip()), default=0)
            out += ['.PP', '.RS 4', '.nf'] + [line_start(escape(b[indent:])) for b in block] + ['.fi', '.RE']
        elif line.startswith('## ') or line.startswith('### '):
            flush()
            level, title = line.split(' ', 1)
            title = re.sub(r'`([^`]*)`', r'\1', title.strip())
            out.append(('.SH ' if level == '##' else '.SS ') + '"' + escape(title.upper() if level == '##' else title) + '"')
        elif line.startswith('# '):
            flush()
            out.append('.SH "' + escape(line[2:].strip().upper()) + '"')
        elif stripped.startswith('|') and i + 1 < len(lines) and re.match(r'^\s*\|[\s:|-]+\|\s*$', lines[i + 1]):
            flush()
            rows = []
            while i < len(lines) and lines[i].strip().startswith('|'):
                rows.append(lines[i])
                i += 1
            out += table(rows)
            continue
        elif re.match(r'^- ', line):
            flush()
            item = [line[2:].strip()]
            i += 1
            while i < len(lines) and lines[i].startswith('  ') and not lines[i].strip().startswith('```'):
                item.append(lines[i].strip())
                i += 1
            out += ['.IP \\(bu 2', line_start(inline(' '.join(item)))]
            continue
        elif stripped == '':
            flush()
        else:
            para.append(stripped)
        i += 1
    flush()
    return out


def main():
    page, target, name, summary, version = sys.argv[1:6]
    see_also = sys.argv[6:]
    lines = open(page, encoding='utf-8').read().split('\n')
    roff = ["'\\\" t", '.TH "' + escape(name) + '" 1 "" "dds ' + escape(version) + '" "DDS manual"', '.nh', '.ad l',
            '.SH NAME', escape(name) + ' \\- ' + escape(summary)]
    roff += convert(lines)
    if see_also:
        roff += ['.SH "SEE ALSO"', ',\n'.join('.BR ' + s.replace('(', ' (') for s in see_also)]
        roff.append('.PP')
        roff.append('The same text: ' + escape(page.split('/')[-1]) + ' of the manual (share/doc/dds/docs/).')
    open(target, 'w', encoding='utf-8').write('\n'.join(roff) + '\n')


main()
