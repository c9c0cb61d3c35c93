-- Loads the JSON rows of the files that $ROWS names (a path or a glob, put in by the caller)
-- into botsift_rows, each member as the schema types it; a row without "site" gets ''.
INSERT INTO botsift_rows BY NAME
SELECT * REPLACE (coalesce(site, '') AS site)
FROM read_ndjson('$ROWS', columns = {
    'n': 'UBIGINT', 'url': 'VARCHAR', 'date': 'VARCHAR', 'time': 'VARCHAR', 'spider': 'VARCHAR',
    'status': 'VARCHAR', 'substatus': 'VARCHAR', 'win32': 'VARCHAR', 'ip': 'VARCHAR',
    'agent': 'VARCHAR', 'verdict': 'VARCHAR', 'verdict_reason': 'VARCHAR',
    'time_taken': 'UINTEGER', 'bytes': 'UBIGINT', 'file': 'VARCHAR', 'site': 'VARCHAR'});
