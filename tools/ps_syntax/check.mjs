// Parses each PowerShell script with the tree-sitter PowerShell grammar and
// names every place the grammar could not read. No PowerShell runs here, so
// this is the only check that a script is PowerShell at all; it says nothing
// about what the script does.
//   node --liftoff-only tools/ps_syntax/check.mjs FOLDER|FILE...
// (--liftoff-only: V8's optimising compile of the 1 MB grammar takes some 15 s
// of CPU, the baseline compile well under one.)
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
let Parser, Language, grammar;
try {
  ({ Parser, Language } = await import('web-tree-sitter'));
  grammar = join(dirname(createRequire(import.meta.url).resolve('tree-sitter-powershell/package.json')),
                 'tree-sitter-powershell.wasm');
} catch (error) {
  console.error(`the PowerShell grammar is not installed in ${here}/node_modules (scripts/setup.sh installs it): ${error.message}`);
  process.exit(2);
}
await Parser.init();
const parser = new Parser();
parser.setLanguage(await Language.load(grammar));

// Where the grammar gave up: error nodes and tokens it had to invent.
function problems(text) {
  const found = [];
  const visit = (node) => {
    if (node.isError || node.isMissing) {
      const at = `${node.startPosition.row + 1}:${node.startPosition.column + 1}`;
      found.push(node.isMissing ? `${at} missing ${node.type}` : `${at} cannot read ${JSON.stringify(node.text.slice(0, 60))}`);
      return;
    }
    for (const child of node.children) {
      if (child.hasError || child.isMissing) visit(child);
    }
  };
  const tree = parser.parse(text);
  if (tree.rootNode.hasError) visit(tree.rootNode);
  tree.delete();
  return found;
}

// A grammar that reads anything would pass every script.
if (problems("if ($a -eq 1 { exit 2 }\n").length === 0 || problems("exit 0\n").length !== 0) {
  console.error('the grammar does not tell a broken script from a sound one');
  process.exit(2);
}

const files = process.argv.slice(2).flatMap((path) =>
  statSync(path).isDirectory()
    ? readdirSync(path).filter((name) => name.endsWith('.ps1')).sort().map((name) => join(path, name))
    : [path]);
if (files.length === 0) {
  console.error('no .ps1 file given');
  process.exit(2);
}
let failed = 0;
for (const file of files) {
  const found = problems(readFileSync(file, 'utf8'));
  console.log(`${found.length ? 'FAIL' : 'PASS'} ${file}${found.length ? ': ' + found.join('; ') : ''}`);
  failed += found.length ? 1 : 0;
}
console.log(`${files.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
