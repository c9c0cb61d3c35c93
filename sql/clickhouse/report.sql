-- The crawler report's types table, as Botsift's report window shows it: a line for each spider
-- type, one for each crawler among the unknown type's requests ("└ AhrefsBot"), and the totals
-- ("合计"); requests, share, status classes, distinct client IPs and URLs, first and last request,
-- the requests of each crawler verdict, and the mean and 95th
-- percentile (nearest rank) time taken and the bytes sent. Most requests first.
-- The same query as ../duckdb/report.sql, in ClickHouse's names for its functions.
SELECT
    line,
    count() AS requests,
    count() / (SELECT count() FROM botsift_rows) * 100 AS share_percent,
    sum(if(match(assumeNotNull(status), '^2[0-9][0-9]$'), 1, 0)) AS s2xx,
    sum(if(match(assumeNotNull(status), '^3[0-9][0-9]$'), 1, 0)) AS s3xx,
    sum(if(match(assumeNotNull(status), '^4[0-9][0-9]$'), 1, 0)) AS s4xx,
    sum(if(match(assumeNotNull(status), '^5[0-9][0-9]$'), 1, 0)) AS s5xx,
    count() - s2xx - s3xx - s4xx - s5xx AS other_status,
    count(DISTINCT ip) AS client_ips,
    count(DISTINCT url) AS urls,
    min(moment) AS first_request,
    max(moment) AS last_request,
    -- The requests of each verdict, as the report shows them: NULL when no row of the table was
    -- checked, and "无法验证" on a line none of whose addresses could be checked.
    if((SELECT count(verdict) FROM botsift_rows) = 0, NULL,
       if(sum(if(coalesce(verdict, '') = '无法验证', 1, 0)) > 0 AND sum(if(coalesce(verdict, '') IN ('真实', '假冒', '未能验证'), 1, 0)) = 0,
          '无法验证', toString(sum(if(coalesce(verdict, '') = '真实', 1, 0))))) AS genuine,
    if((SELECT count(verdict) FROM botsift_rows) = 0, NULL,
       if(sum(if(coalesce(verdict, '') = '无法验证', 1, 0)) > 0 AND sum(if(coalesce(verdict, '') IN ('真实', '假冒', '未能验证'), 1, 0)) = 0,
          '无法验证', toString(sum(if(coalesce(verdict, '') = '假冒', 1, 0))))) AS fake,
    if((SELECT count(verdict) FROM botsift_rows) = 0, NULL,
       if(sum(if(coalesce(verdict, '') = '无法验证', 1, 0)) > 0 AND sum(if(coalesce(verdict, '') IN ('真实', '假冒', '未能验证'), 1, 0)) = 0,
          '无法验证', toString(sum(if(coalesce(verdict, '') = '未能验证', 1, 0))))) AS unverified,
    -- (Both branches of if() are worked out: no division by zero in either.)
    if(count(time_taken) = 0, NULL, intDiv(sum(time_taken) + intDiv(count(time_taken), 2), greatest(count(time_taken), 1))) AS mean_ms,
    if(count(time_taken) = 0, NULL,
       arraySort(groupArray(time_taken))[greatest(1, intDiv(count(time_taken) * 95 + 99, 100))]) AS p95_ms,
    if(count(bytes) = 0, NULL, sum(bytes)) AS bytes_sent,
    if(count(bytes) = 0, NULL, intDiv(sum(bytes) + intDiv(count(bytes), 2), greatest(count(bytes), 1))) AS mean_bytes
FROM
(
    SELECT *, assumeNotNull(spider) AS line,
           if(date IS NULL, NULL, concat(assumeNotNull(date), if(time IS NULL, '', concat(' ', assumeNotNull(time))))) AS moment
    FROM botsift_rows
    UNION ALL
    -- The unknown type's requests again, by the crawler their agent names: the first token
    -- (letters, digits, ".", "-", "_") that holds "bot", "spider", "crawl" or "slurp".
    SELECT *,
           concat('└ ', multiIf(agent IS NULL OR assumeNotNull(agent) IN ('', '-'), '(空)',
                                extract(assumeNotNull(agent), '(?i)[a-z0-9._-]*(?:bot|spider|crawl|slurp)[a-z0-9._-]*') = '', '浏览器及其他',
                                extract(assumeNotNull(agent), '(?i)[a-z0-9._-]*(?:bot|spider|crawl|slurp)[a-z0-9._-]*'))) AS line,
           if(date IS NULL, NULL, concat(assumeNotNull(date), if(time IS NULL, '', concat(' ', assumeNotNull(time))))) AS moment
    FROM botsift_rows
    WHERE spider = '未知类型'
    UNION ALL
    SELECT *, '合计' AS line,
           if(date IS NULL, NULL, concat(assumeNotNull(date), if(time IS NULL, '', concat(' ', assumeNotNull(time))))) AS moment
    FROM botsift_rows
)
GROUP BY line
ORDER BY requests DESC, line
