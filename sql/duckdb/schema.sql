-- The rows botsift-cli --ndjson writes, one JSON object a line, in a DuckDB table; as
-- ../clickhouse/schema.sql. Load a file with
--   INSERT INTO botsift_rows BY NAME SELECT * FROM read_ndjson('rows.ndjson', columns = {...})
-- (load.sql), or many with a glob.
CREATE TABLE IF NOT EXISTS botsift_rows
(
    n UBIGINT,
    url VARCHAR,
    date VARCHAR,
    time VARCHAR,
    spider VARCHAR,
    status VARCHAR,
    substatus VARCHAR,
    win32 VARCHAR,
    ip VARCHAR,
    agent VARCHAR,
    verdict VARCHAR,
    verdict_reason VARCHAR,
    time_taken UINTEGER,
    bytes UBIGINT,
    file VARCHAR,
    site VARCHAR DEFAULT ''
);
