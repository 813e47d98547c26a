// Prints every user table of a Jet file as JSON, read by the npm package mdb-reader: the second
// reader the test Jet files are checked with. Dates come out as ISO text (UTC), texts as decoded
// by mdb-reader (Jet 3 texts as Windows-1252, whatever the file's code page).
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const reader = new MDBReader(readFileSync(process.argv[2]));
const out = {};
for (const name of reader.getTableNames()) {
  const table = reader.getTable(name);
  const columns = table.getColumnNames();
  out[name] = {
    columns,
    rows: table.getData().map((row) => columns.map((c) => (row[c] instanceof Date ? row[c].toISOString() : row[c]))),
  };
}
process.stdout.write(JSON.stringify(out));
