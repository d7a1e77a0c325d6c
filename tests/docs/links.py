#!/usr/bin/env python3
"""Every link of the README and the manual in docs/ leads somewhere: a relative link to a
file of the tree, and an anchor to a heading of the page it names (as GitHub makes anchors
from headings), and no page holds a merge's conflict markers. Prints each broken link with its page and line; status 1 when there is one."""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
pages = [os.path.join(root, 'README.md')] + sorted(
    os.path.join(root, 'docs', n) for n in os.listdir(os.path.join(root, 'docs')) if n.endswith('.md'))


def anchors(path):
    found, fence = set(), False
    for line in open(path, encoding='utf-8'):
        if line.startswith('```'):
            fence = not fence
        m = re.match(r'^(#+)\s+(.*?)\s*$', line)
        if m and not fence:
            a = re.sub(r'[^\w\- ]', '', m.group(2).lower()).replace(' ', '-')
            found.add(a)
    return found


bad = 0
for page in pages:
    fence = False
    for number, line in enumerate(open(page, encoding='utf-8'), 1):
        if re.match(r'^(<{7}|>{7})( |$)', line):
            print(f'{os.path.relpath(page, root)}:{number}: a merge conflict marker')
            bad += 1
        if line.startswith('```'):
            fence = not fence
        if fence:
            continue
        for target in re.findall(r'\]\(([^)\s]+)\)', line):
            if re.match(r'^[a-z]+:', target):
                continue  # a web address
            path, _, anchor = target.partition('#')
            file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            why = ''
            if not os.path.exists(file):
                why = 'no such file'
            elif anchor and file.endswith('.md') and anchor not in anchors(file):
                why = 'no heading for #' + anchor
            if why:
                print(f'{os.path.relpath(page, root)}:{number}: {target}: {why}')
                bad += 1
sys.exit(1 if bad else 0)
