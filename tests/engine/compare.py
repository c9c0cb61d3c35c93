"""Compares an engine's answers to the report's queries (sql/) with botsift-cli's report of the
same logs, figure by figure.

Usage: compare.py ENGINE REPORT_CSV TYPES_TSV DAILY_TSV PAGE_HTML
The TSVs have a header line and write NULL as \\N. The report's CSV has the types table and the
totals' tabs; each type's days are read from the report's page (botsift-cli --html).
"""
import csv
import io
import sys

import html5lib

engine, csv_path, types_path, daily_path, page_path = sys.argv[1:6]
failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: {engine} says {got!r}, the report {want!r}")


def tsv(path):
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    return [dict(zip(lines[0], row)) for row in lines[1:]]


with open(csv_path, encoding="utf-8-sig", newline="") as f:
    sections = {}
    for block in f.read().split("\r\n\r\n"):
        records = [r for r in csv.reader(io.StringIO(block)) if r]
        if records:
            sections[records[0][0]] = (records[1], records[2:])

captions, rows = sections["蜘蛛统计"]
report = {row[0]: dict(zip(captions, row)) for row in rows}
answers = {row["line"]: row for row in tsv(types_path)}
expect("lines", sorted(answers), sorted(report))


def figure(value):
    # The report's "—" is the engine's NULL.
    return "—" if value == "\\N" else value


columns = [("请求数", "requests"), ("2xx", "s2xx"), ("3xx", "s3xx"), ("4xx", "s4xx"), ("5xx", "s5xx"),
           ("其他状态", "other_status"), ("访问IP数", "client_ips"), ("URL数", "urls"),
           ("最早访问", "first_request"), ("最近访问", "last_request"), ("真实", "genuine"),
           ("假冒", "fake"), ("未能验证", "unverified"), ("平均耗时(ms)", "mean_ms"),
           ("95%耗时(ms)", "p95_ms"), ("发送字节", "bytes_sent"), ("平均字节", "mean_bytes")]
compared = 0
for name, line in report.items():
    answer = answers.get(name)
    if answer is None:
        continue
    expect(f"{name} 占比", "%.2f%%" % float(answer["share_percent"]), line["占比"])
    for caption, column in columns:
        if caption in line:
            expect(f"{name} {caption}", figure(answer[column]), line[caption])
            compared += 1

# Each line's days: the totals' from the CSV, each type's from the page.
days = {}
for row in tsv(daily_path):
    days.setdefault(row["line"], []).append([row["date"], row["requests"], row["s2xx"], row["s3xx"],
                                             row["s4xx"], row["s5xx"]])
expect("合计 by day", days.get("合计"), sections["合计 - 按日期"][1])
with open(page_path, "rb") as f:
    page = html5lib.parse(f.read(), namespaceHTMLElements=False)
seen = set()
for table in page.findall(".//table[@data-csv]"):
    name = table.get("data-csv")
    type_name = name[: -len(" - 按日期")]
    # The crawlers' lines have no days in the query.
    if not name.endswith(" - 按日期") or type_name == "合计" or type_name not in days:
        continue
    seen.add(type_name)
    shown = [["".join(td.itertext()).replace(",", "") for td in tr.findall("./td")]
             for tr in table.findall("./tbody/tr")]
    expect(f"{type_name} by day", days.get(type_name), shown)
    compared += len(shown)
expect("the types with days", sorted(seen), sorted(name for name in days if name != "合计"))

if failures:
    print("\n".join(failures[:40]))
    sys.exit(1)
print(f"{engine}: {len(answers)} lines, {compared} figures and days equal to the report's")
