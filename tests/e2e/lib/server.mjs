// The same scenarios on the server store: with KESTROVA_E2E_PG (a libpq connection string
// without a database name) each data folder gets a database of its own on that server, and the
// program, the seeding host and the database reads all use it.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';

const base = process.env.KESTROVA_E2E_PG ?? '';
export const onServer = base !== '';

// launch-app.sh derives the same name from the folder.
function databaseOf(dataDir) {
  return `k_${createHash('md5').update(dataDir).digest('hex').slice(0, 16)}`;
}

function psql(conninfo, sql) {
  return execFileSync('psql', ['-X', '-q', '-t', '-A', '-v', 'ON_ERROR_STOP=1', conninfo, '-c', sql], { encoding: 'utf8' });
}

const created = new Set();
// The folder's connection string; its database is created on first use.
export function serverDatabase(dataDir) {
  const name = databaseOf(dataDir);
  if (!created.has(name)) {
    const exists = psql(`${base} dbname=postgres`, `SELECT 1 FROM pg_database WHERE datname = '${name}'`).trim();
    if (!exists) psql(`${base} dbname=postgres`, `CREATE DATABASE ${name}`);
    created.add(name);
  }
  return `${base} dbname=${name}`;
}

// The statement's rows as objects, as `sqlite3 -json` gives them.
export function serverRows(dataDir, sql) {
  const out = psql(serverDatabase(dataDir), `SELECT coalesce(json_agg(t), '[]') FROM (${sql.trim().replace(/;$/, '')}) t`);
  return JSON.parse(out.trim() || '[]');
}

export function serverExec(dataDir, sql) {
  psql(serverDatabase(dataDir), sql);
}
