// Reads back the first sheet of a workbook the program wrote, with openpyxl (which setup
// installs): its non-empty rows of cell texts (numbers as their text), in sheet order, so a
// scenario can compare an export with what the page listed.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const READER = fileURLToPath(new URL('./xlsx_rows.py', import.meta.url));
// Debian's interpreter, where python3-openpyxl lives, even when another python3 comes first on PATH.
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

export function readSheet(file) {
  const out = execFileSync(PYTHON, [READER, file], { encoding: 'utf8', maxBuffer: 256 << 20 });
  return JSON.parse(out).map((row) => row.map(String));
}
