"""Checks the report's page: the file as written passes an HTML parser with no error, and
the page as the browser built it (its DOM) holds the figures of the report's CSV, the logs
it covers and the charts.

Usage: check.py PAGE DOM REPORT_CSV LOGS_FOLDER
"""
import csv
import io
import os
import re
import sys

import html5lib

page_path, dom_path, csv_path, logs = sys.argv[1:5]
failures = []


def expect(what, actual, expected):
    if actual != expected:
        failures.append(f"{what}: {actual!r}, expected {expected!r}")


# The file as written: no parse error at all.
parser = html5lib.HTMLParser(strict=False, namespaceHTMLElements=False)
with open(page_path, "rb") as f:
    parser.parse(f.read())
with open(page_path, encoding="utf-8") as f:
    page_text = f.read()
for position, error, data in parser.errors:
    failures.append(f"parse error at {position}: {error} {data}")

# The report's CSV: sections of a title line, the captions, the rows; a blank line between.
with open(csv_path, encoding="utf-8-sig", newline="") as f:
    text = f.read()
sections = {}
for block in text.split("\r\n\r\n"):
    records = list(csv.reader(io.StringIO(block)))
    records = [r for r in records if r]
    if records:
        sections[records[0][0]] = (records[1], records[2:])

with open(dom_path, "rb") as f:
    dom = html5lib.parse(f.read(), namespaceHTMLElements=False)


def cell_text(element):
    return "".join(element.itertext())


FIGURE = re.compile(r"^[0-9.,%]+$|^—$")


def plain(text):
    # The CSV writes figures without the separators of digit groups.
    return text.replace(",", "") if FIGURE.match(text) else text


def shown(text):
    # The page shows a control character as its picture, and a C1 control as U+FFFD.
    return "".join(chr(0x2400 + ord(c)) if ord(c) < 0x20 and c != "\t"
                   else "\u2421" if c == "\x7f"
                   else "\ufffd" if 0x80 <= ord(c) <= 0x9f
                   else c for c in text)


# The CSV (botsift-cli --report) holds the types table and the totals line's tabs.
tables = dom.findall(".//table[@data-csv]")
compared = 0
matched = 0
for table in tables:
    name = table.get("data-csv")
    if name not in sections:
        continue
    matched += 1
    captions, rows = sections[name]
    captions_shown = [cell_text(th) for th in table.findall("./thead/tr/th")]
    # The CSV's types table has each hour's requests after the window's columns.
    expect(f"{name}: captions", captions_shown, captions[: len(captions_shown)])
    body = [[plain(cell_text(td)) for td in tr.findall("./td")] for tr in table.findall("./tbody/tr")]
    # A table cut on the page shows the CSV's first rows, and says so above it.
    expect(f"{name}: rows", body, [[shown(cell) for cell in row[: len(captions_shown)]] for row in rows[: len(body)]])
    if len(body) < len(rows) and f"前 {len(body)} 行，共 {len(rows):,} 行" not in page_text:
        failures.append(f"{name}: cut at {len(body)} of {len(rows)} rows without saying so")
    compared += len(body)
expect("the types table is there", "蜘蛛统计" in [t.get("data-csv") for t in tables], True)
# Every section of the CSV that has rows is a table of the page.
expect("tables of the CSV's sections", matched, sum(1 for _, rows in sections.values() if rows))

# The logs: each file's name and lines.
log_table = dom.find(".//section[@id='logs']//table")
listed = {cell_text(tr[0]): cell_text(tr[1]).replace(",", "") for tr in log_table.findall("./tbody/tr")}
for name in sorted(os.listdir(logs)):
    with open(os.path.join(logs, name), "rb") as f:
        lines = sum(1 for line in f if line.strip() and not line.startswith(b"#"))
    expect(f"log {name}", listed.get(name), str(lines))

# The charts: inline SVG with lines and bars.
svg = "{http://www.w3.org/2000/svg}"
charts = dom.findall(f".//{svg}svg")
if len(charts) < 3:
    failures.append(f"{len(charts)} charts")
expect("lines of the hourly chart", len(dom.findall(f".//{svg}svg[@id='chart-hours']/{svg}polyline")) > 0, True)
expect("bars of the status chart", len(dom.findall(f".//{svg}svg[@id='chart-status']/{svg}rect")) > 0, True)
# No script came into the page, from the log or anywhere.
expect("scripts", len(dom.findall(".//script")), 0)

if failures:
    print("\n".join(failures[:40]))
    sys.exit(1)
print(f"page: {len(tables)} tables, {matched} of them in the CSV with {compared} rows equal, {len(charts)} charts")
