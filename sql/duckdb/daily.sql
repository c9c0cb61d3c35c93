-- Each spider type's requests by day, with their status classes, and the totals' ("合计"):
-- the report window's 按日期 tab of every line but the crawlers'. In date order.
-- The same query as ../clickhouse/daily.sql, in DuckDB's names for its functions.
SELECT
    line,
    date,
    count(*) AS requests,
    sum(if(regexp_matches(status, '^2[0-9][0-9]$'), 1, 0)) AS s2xx,
    sum(if(regexp_matches(status, '^3[0-9][0-9]$'), 1, 0)) AS s3xx,
    sum(if(regexp_matches(status, '^4[0-9][0-9]$'), 1, 0)) AS s4xx,
    sum(if(regexp_matches(status, '^5[0-9][0-9]$'), 1, 0)) AS s5xx
FROM
(
    SELECT spider AS line, date, status FROM botsift_rows WHERE date IS NOT NULL
    UNION ALL
    SELECT '合计' AS line, date, status FROM botsift_rows WHERE date IS NOT NULL
)
GROUP BY line, date
ORDER BY line, date
