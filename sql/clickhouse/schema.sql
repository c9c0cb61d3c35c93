-- The rows botsift-cli --ndjson writes, one JSON object a line (FORMAT JSONEachRow), in a
-- ClickHouse table. The texts are kept as the logs have them; `site` is what --site names
-- (empty when not given), so that many servers' rows can share the table.
CREATE TABLE IF NOT EXISTS botsift_rows
(
    n UInt64,
    url Nullable(String),
    date Nullable(String),
    time Nullable(String),
    spider Nullable(String),
    status Nullable(String),
    substatus Nullable(String),
    win32 Nullable(String),
    ip Nullable(String),
    agent Nullable(String),
    verdict Nullable(String),
    verdict_reason Nullable(String),
    time_taken Nullable(UInt32),
    bytes Nullable(UInt64),
    file Nullable(String),
    site String DEFAULT ''
)
ENGINE = MergeTree()
ORDER BY (site, n)
