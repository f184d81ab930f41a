#!/usr/bin/env python3
# Checks that the docs agree with the tree: every relative link in README.md,
# docs/*.md and the folders' README.md files points to a file that exists (and
# to a heading there, for a link with #anchor); every file or folder named in
# backticks there exists; and the folder table of docs/layout.md lists exactly
# the folders of the tree (all top folders, and all subfolders of every folder
# it lists a subfolder of). Run by ctest (check_docs); no build needed.
#   scripts/check_docs.py
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..'))

# Folders that builds and tools make; never part of the layout.
SKIP_DIRS = {'.git', 'Testing', 'node_modules', '__pycache__'}


def tracked_files():
    try:
        out = subprocess.run(['git', '-C', ROOT, 'ls-files', '-z'], capture_output=True, check=True).stdout
        files = [f for f in out.decode().split('\0') if f]
        if files:
            return [f for f in files if os.path.exists(os.path.join(ROOT, f))]
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for top, dirs, names in os.walk(ROOT):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith('build') and d != 'out']
        rel = os.path.relpath(top, ROOT)
        for n in names:
            files.append(n if rel == '.' else os.path.join(rel, n))
    return files


def tree_dirs(files):
    dirs = set()
    for f in files:
        parts = f.split('/')[:-1]
        for i in range(1, len(parts) + 1):
            dirs.add('/'.join(parts[:i]))
    return dirs


def doc_files():
    import glob
    docs = ['README.md'] + sorted(glob.glob('docs/*.md', root_dir=ROOT))
    for top in ('src', 'core', 'runner', 'tests', 'tools', 'bench'):
        docs += sorted(glob.glob(f'{top}/**/README.md', root_dir=ROOT, recursive=True))
    return [d for d in docs if 'node_modules' not in d]


def slug(heading):
    text = re.sub(r'`', '', heading.strip()).lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def anchors(path, cache={}):
    if path not in cache:
        found = set()
        seen = {}
        in_fence = False
        with open(path, encoding='utf-8') as f:
            for line in f:
                if line.lstrip().startswith('```'):
                    in_fence = not in_fence
                    continue
                m = None if in_fence else re.match(r'#{1,6}\s+(.*?)\s*#*\s*$', line)
                if m:
                    s = slug(m.group(1))
                    n = seen.get(s, 0)
                    seen[s] = n + 1
                    found.add(s if n == 0 else f'{s}-{n}')
        cache[path] = found
    return cache[path]


LINK = re.compile(r'!?\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')
CODE = re.compile(r'`([^`]+)`')
# A backticked token that names a file of the tree: a path with a known ending, or a folder path.
FILE_TOKEN = re.compile(r'[\w.+-]+(/[\w.+-]+)*\.(sh|py|cpp|c|h|json|md|ops|cmake|mjs|ps1|qrc|txt|in)')
DIR_TOKEN = re.compile(r'(\.ci|bench|cmake|core|docs|runner|scripts|src|tests|tools)(/[\w.+-]+)*/')


# A bare source file name, which a folder's README names from its own folder.
SOURCE_NAME = re.compile(r'[\w.+-]+\.(cpp|c|h|ps1|qrc)')


def folder_names(folder, cache={}):
    if folder not in cache:
        cache[folder] = {n for _, _, names in os.walk(folder) for n in names}
    return cache[folder]


def check_text(doc, problems):
    path = os.path.join(ROOT, doc)
    folder_readme = '/' in doc and doc.endswith('/README.md')
    base = os.path.dirname(path)
    in_fence = False
    with open(path, encoding='utf-8') as f:
        lines = f.readlines()
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith('```'):
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        where = f'{doc}:{number}'
        for m in LINK.finditer(CODE.sub('', line)):
            target = m.group(1)
            if re.match(r'[a-z]+:', target):
                continue
            file_part, _, anchor = target.partition('#')
            dest = os.path.normpath(os.path.join(base, file_part)) if file_part else path
            if not os.path.exists(dest):
                problems.append(f'{where}: link to a missing file: {target}')
            elif anchor and dest.endswith('.md') and anchor not in anchors(dest):
                problems.append(f'{where}: link to a missing heading: {target}')
        for m in CODE.finditer(line):
            token = m.group(1).strip()
            if token.startswith(('build', '/', '~', '$')) or re.search(r'[<>*{}\s]', token):
                continue
            if '/' in token and (FILE_TOKEN.fullmatch(token) or DIR_TOKEN.fullmatch(token)):
                if not any(os.path.exists(os.path.join(b, token)) for b in (base, ROOT)):
                    problems.append(f'{where}: names a file or folder that does not exist: {token}')
            elif folder_readme and SOURCE_NAME.fullmatch(token) and token not in folder_names(base):
                problems.append(f'{where}: names a file that is not in {os.path.relpath(base, ROOT)}/: {token}')


def check_layout(dirs, problems):
    layout = os.path.join(ROOT, 'docs', 'layout.md')
    if not os.path.exists(layout):
        problems.append('docs/layout.md is missing')
        return
    listed = set()
    with open(layout, encoding='utf-8') as f:
        for line in f:
            m = re.match(r'\|\s*`([^`]+)/`\s*\|', line)
            if m:
                listed.add(m.group(1))
    for d in sorted(listed - dirs):
        problems.append(f'docs/layout.md lists {d}/, which is not in the tree')
    parents = {''} | {os.path.dirname(d) for d in listed}
    for d in sorted(dirs):
        if os.path.basename(d) in SKIP_DIRS:
            continue
        if os.path.dirname(d) in parents and d not in listed:
            problems.append(f'docs/layout.md does not list {d}/')


def main():
    files = tracked_files()
    problems = []
    docs = doc_files()
    for doc in docs:
        check_text(doc, problems)
    check_layout(tree_dirs(files), problems)
    for p in problems:
        print(p)
    if problems:
        print(f'{len(problems)} problems in the docs')
        return 1
    print(f'docs agree with the tree ({len(docs)} files read)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
