// Loads the rows botsift-cli wrote as newline-delimited JSON into a real engine (DuckDB's
// read_json_auto) and checks them against the report's CSV of the same run: the requests of
// every type and of the totals, their 4xx, the busiest URL, the logs named, and the mean time.
// With SQL_DIR, the repository's schema and report queries (sql/duckdb/) run too, their answers
// written to OUT_DIR as TSV (NULL as \N) for compare.py.
// Usage: node check.mjs ROWS.ndjson REPORT.csv [SQL_DIR OUT_DIR]
import { readFileSync, writeFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

const [rowsPath, reportPath, sqlDir, outDir] = process.argv.slice(2);
const failures = [];
const expect = (what, got, want) => {
  if (String(got) !== String(want)) failures.push(`${what}: got ${got}, want ${want}`);
};

// The report CSV: sections of a title line, captions, rows; a blank line between them.
const sections = new Map();
for (const block of readFileSync(reportPath, 'utf8').replace(/^\uFEFF/, '').split('\r\n\r\n')) {
  const lines = block.split('\r\n').filter((line) => line !== '');
  sections.set(lines[0], { captions: lines[1].split(','), rows: lines.slice(2).map((l) => l.split(',')) });
}
const types = sections.get('蜘蛛统计');
const column = (caption) => types.captions.indexOf(caption);
const lineOf = new Map(types.rows.map((row) => [row[0], row]));

const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
const query = async (sql) =>
  (await connection.runAndReadAll(sql)).getRowObjects().map((row) =>
    Object.fromEntries(Object.entries(row).map(([k, v]) => [k, typeof v === 'bigint' ? Number(v) : v])));
const rows = `read_json_auto('${rowsPath.replaceAll("'", "''")}')`;

// Every type's line (the crawler lines under 未知类型 aside) and the totals.
const byType = await query(
  `select spider, count(*) as requests, count(*) filter (where status like '4__') as failed
   from ${rows} group by spider`);
for (const { spider, requests, failed } of byType) {
  const line = lineOf.get(spider);
  if (!line) {
    failures.push(`type ${spider} is not in the report`);
    continue;
  }
  expect(`${spider} requests`, requests, line[column('请求数')]);
  expect(`${spider} 4xx`, failed, line[column('4xx')]);
}
const shown = types.rows.filter((row) => !row[0].startsWith('└') && row[0] !== '合计').length;
expect('types with requests', byType.length, shown);
const [total] = await query(`select count(*) as requests, round(avg(time_taken)) as mean from ${rows}`);
expect('total requests', total.requests, lineOf.get('合计')[column('请求数')]);
if (column('平均耗时(ms)') >= 0) expect('mean time', total.mean, lineOf.get('合计')[column('平均耗时(ms)')]);

// The busiest URL of the totals, and its requests.
const [busiest] = sections.get('合计 - 访问最多的URL').rows;
const [url] = await query(
  `select count(*) as requests from ${rows} where url = '${busiest[0].replaceAll("'", "''")}'`);
expect(`requests of ${busiest[0]}`, url.requests, busiest[1]);

// Each row names its log, and the numbers run from 1 in the order of the logs' names.
const files = await query(`select file, min(n) as first, max(n) as last from ${rows} group by file order by file`);
expect('logs', files.map((f) => f.file).join(' '), process.env.BOTSIFT_LOGS ?? files.map((f) => f.file).join(' '));
for (let i = 1; i < files.length; ++i) expect(`${files[i].file} follows`, files[i].first, files[i - 1].last + 1);

// The schema, the loading and the report's queries of sql/duckdb/, their answers as TSV.
if (sqlDir) {
  const sqlOf = (name) => readFileSync(`${sqlDir}/${name}`, 'utf8');
  await connection.run(sqlOf('schema.sql'));
  await connection.run(sqlOf('load.sql').replaceAll('$ROWS', rowsPath.replaceAll("'", "''")));
  for (const name of ['report', 'daily']) {
    const reader = await connection.runAndReadAll(sqlOf(`${name}.sql`));
    const names = reader.columnNames();
    const text = (value) => (value === null ? '\\N' : String(value));
    const lines = [names.join('\t'), ...reader.getRows().map((row) => row.map(text).join('\t'))];
    writeFileSync(`${outDir}/${name === 'report' ? 'types' : name}.tsv`, lines.join('\n') + '\n');
  }
}

if (failures.length > 0) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log(`engine check: ${total.requests} rows in ${byType.length} types, ${files.length} logs, all as the report has them`);
