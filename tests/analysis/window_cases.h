#pragma once

// What both windows show in the scenarios their tests share: one table of expected values for
// the Qt window's tests and Botsift.exe's, each harness driving its own window to them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace botsift::test::shown {

// tests/data/basic.log: its rows.
inline constexpr int kBasicRows = 7;

// The list's menu opened on row 1 (百度's request): each entry, and whether it is enabled.
inline const std::vector<std::pair<std::string, bool>> kListMenuOnBaidu = {
    {"蜘蛛统计…", true},      {"验证蜘蛛真伪", true},  {"只看此蜘蛛类型（百度）", true},
    {"只看非200", true},      {"只看假冒蜘蛛", true},  {"显示全部", false},
    {"追加日志…", true},      {"追加文件夹…", true},   {"实时追踪", true},
    {"导出CSV…", true},       {"导出JSON…", true},     {"导出HTML报告…", true},
    {"复制全部提示", false}};

// basic.log sorted by URL, then only the rows whose status is not "200": their numbers; a
// second click on the header turns them round.
inline const std::vector<std::string> kNotOkByUrl = {"5", "3", "2", "4"};
inline const std::vector<std::string> kNotOkByUrlDescending = {"4", "2", "3", "5"};
// Every row again, still by URL, descending: the first row's URL.
inline const std::string kFirstUrlDescending = "/robots.txt";
// Only 百度's rows (row 2 of the file), then with the rows not "200" too, then those alone.
inline const std::vector<std::string> kOnlyBaidu = {"2"};
inline const std::string kStatusOnlyBaidu = "显示 1 / 7 行 · 百度";
inline const std::string kStatusOnlyBaiduNotOk = "显示 1 / 7 行 · 百度 · 非200";
inline const std::string kStatusNotOk = "显示 4 / 7 行 · 非200";
inline const std::string kStatusAll = "共 7 行";

// A verdict an earlier check left in the cache (a line of the cache file, less the check's
// time and its expiry): client 220.181.108.75, on row 2 of basic.log, is no Baiduspider.
inline const std::string kFakeVerdictLine = "220.181.108.75\t百度\tfake\tscan.example.net";
inline constexpr int kFakeRow = 1;  // its place in the file's order
inline const std::vector<std::string> kOnlyFake = {"2"};
inline const std::string kFakeTip = "假冒：220.181.108.75 → scan.example.net";
inline const std::string kFakeIp = "220.181.108.75";
inline const std::string kFakeHost = "scan.example.net";
inline constexpr std::uint32_t kFakeBackground = 0xFFD8A8;  // light orange, as 0xRRGGBB
// The types table's column of requests found fake, and 百度's figure there.
inline constexpr int kFakeColumn = 13;
inline const std::string kBaiduFakes = "1";

// Logs appended after basic.log's rows (sorted by URL first): each of one request, its line
// under a header of these fields. Dropped onto the list with a text file among them, then one
// through the menu, then a folder of two, which dropped again is read no more.
struct OneRequestLog {
    std::string name;
    std::string line;
};
inline const std::string kAppendedFields = "date time cs-uri-stem sc-status";
inline const std::vector<OneRequestLog> kDroppedLogs = {{"u_ex02.log", "2024-03-07 01:00:00 /second 200"},
                                                        {"u_ex01.log", "2024-03-06 01:00:00 /first 404"}};
inline const std::string kDroppedNotes = "notes.txt";
inline const std::string kDroppedNotesText = "hello\r\n\r\n\r\n\r\n";
inline const std::string kDroppedNotesMessage = "notes.txt：未知IIS日志文件！";
// After the drop: every row in file order, the dropped ones last in the order of their names.
inline constexpr int kRowsAfterDrop = 9;
inline const std::vector<std::string> kDroppedNumbers = {"8", "9"};
inline const std::vector<std::string> kDroppedUrls = {"/first", "/second"};
inline const OneRequestLog kMenuLog = {"u_ex03.log", "2024-03-08 01:00:00 /third 200"};
inline constexpr int kRowsAfterMenu = 10;
inline const std::string kFolder = "W3SVC1";
inline const std::vector<OneRequestLog> kFolderLogs = {{"u_ex05.log", "2024-03-10 01:00:00 /fifth 200"},
                                                       {"u_ex04.log", "2024-03-09 01:00:00 /fourth 200"}};
inline constexpr int kRowsAfterFolder = 12;
inline const std::vector<std::string> kFolderUrls = {"/fourth", "/fifth"};
inline const std::vector<std::string> kFolderAgain = {"u_ex04.log：已在列表中，未再读取！",
                                                      "u_ex05.log：已在列表中，未再读取！"};

// tests/data/basic.log.gz read through the box, then tests/data/site.zip dropped onto the
// list: its log's rows after them (numbered on), its notes.txt passed over without a word.
inline constexpr int kRowsAfterZip = 14;
inline const std::string kSecondStatus = "404";  // row 2's status

// basic.log's rows not "200" exported: the names suggested, the CSV's first line and row 2's
// line, its lines (the captions', four rows', the end), and row 2 as one of the four JSON lines.
inline const std::string kSuggestedCsv = "basic.csv";
inline const std::string kSuggestedJson = "basic.ndjson";
inline const std::string kCsvCaptions =
    "\xEF\xBB\xBF序号,URL,日期,时间,蜘蛛类型,访问状态,子状态,Win32状态,访问IP,蜘蛛验证,验证原因\r\n";
inline const std::string kCsvSecondRow = "\r\n2,/news/a.aspx,2024-03-05,00:00:02,百度,404,0,2,220.181.108.75,,\r\n";
inline constexpr int kCsvNotOkLines = 5;
inline constexpr int kJsonNotOkLines = 4;
inline const std::string kJsonSecondRow =
    "{\"n\":2,\"url\":\"/news/a.aspx\",\"date\":\"2024-03-05\",\"time\":\"00:00:02\","
    "\"spider\":\"百度\",\"status\":\"404\",\"substatus\":\"0\",\"win32\":\"2\","
    "\"ip\":\"220.181.108.75\",\"agent\":\"Mozilla/5.0+(compatible;+Baiduspider/2.0;++"
    "http://www.baidu.com/search/spider.html)\",\"verdict\":null,\"verdict_reason\":null,\"time_taken\":31,"
    "\"bytes\":null,\"file\":\"basic.log\"}\n";

// basic.log's report: the types table's lines (the types that came, the unknown type with its
// crawler under it, the totals) by their first cells, the totals' requests and share, and the
// line that names the types that did not come.
inline const std::vector<std::pair<int, std::string>> kReportLines = {
    {0, "百度"}, {6, "未知类型"}, {7, "└ 浏览器及其他"}, {8, "合计"}};
inline constexpr int kReportLineCount = 9;
inline constexpr int kUnknownLine = 6;
inline constexpr int kTotalsLine = 8;
inline const std::vector<std::string> kTotalsFigures = {"7", "100.00%"};  // requests, share
inline const std::string kAbsentTypes = "没有请求的类型：有道、SOSO、雅虎";
// The chart's lines: the types that came, in report order (the crawlers are in the unknown
// type's).
inline const std::vector<std::string> kChartLines = {"百度", "谷歌", "MSN", "搜狗", "必应", "Alexa", "未知类型"};
// Detail tables: the unknown type's first URL and its one crawler; every request by directory
// (three, the first and the last of them); 百度's first day with its status classes.
inline const std::string kUnknownFirstUrl = "/";
inline constexpr int kUnknownCrawlers = 1;
inline constexpr int kTotalsDirectories = 3;
inline const std::vector<std::string> kTotalsFirstDirectory = {"/", "5", "1"};
inline const std::vector<std::string> kTotalsLastDirectory = {"/news/", "1", "1"};
inline const std::vector<std::string> kBaiduFirstDay = {"2024-03-05", "1", "0", "0", "1", "0"};

// A long log analysed and cancelled from its progress window: the log's name, and what the
// window says it does.
inline const std::string kLongLog = "u_ex261214.log";
inline const std::string kAnalysingLongLog = "正在分析 u_ex261214.log";
// What a progress window says once its run is being cancelled.
inline const std::string kCancelling = "正在取消…";
// A crawler check cancelled from its progress window: what the window says.
inline const std::string kChecking = "正在验证蜘蛛";
// The report window closed while it follows a new analysis: the run it stops, and the rows of
// the log read meanwhile, all listed, and all counted when the report opens again.
inline const std::string kReportRun = "正在统计";
inline constexpr int kRefreshRows = 20000;

}  // namespace botsift::test::shown
