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
    {"追加日志…", true},      {"追加文件夹…", true},   {"导出CSV…", true},
    {"导出JSON…", true},      {"复制全部提示", false}};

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

}  // namespace botsift::test::shown
