/*
 * Builds the list's context menu, carries out the entry picked from it, and composes the status
 * line and the suggested export names. ListMenu only reads the controller's state to decide which
 * entries are enabled and ticked; Command takes the same optional row and hands the work to
 * ApplyFilter, Export, Append, Verify and the like. Both take the row as a place in the filtered
 * list, while counts over Rows() cover hidden rows too.
 */
#include "botsift/app/controller.h"

#include "botsift/app/windowtexts.h"
#include "botsift/base/platform.h"
#include "botsift/base/text.h"

namespace botsift {

// A negative index stands for an unknown spider and has to be caught before the cast: -1 as
// std::size_t would be a huge index into the labels.
std::string Controller::TypeName(int spider) const {
    return spider < 0 ? std::string(kUnknownSpider)
                      : std::string(m_list.Rows().SpiderLabel(std::size_t(spider)));
}

std::string Controller::OnlyTypeText(std::optional<std::size_t> row) const {
    // The entry names the type it would show: "只看此蜘蛛类型（百度）".
    std::string text = "只看此蜘蛛类型";
    if (!row) return text;
    return text + "（" + TypeName(m_list.SpiderOfRow(*row)) + "）";
}

std::vector<MenuEntry> Controller::ListMenu(std::optional<std::size_t> row) const {
    const bool any = m_list.Rows().size() > 0;
    // Rows() may hold 500 rows while the filter shows 20; row 20 is then off the list although it
    // is a valid row of the store.
    const bool onRow = any && row && *row < m_list.size();
    const ResultList::Filter shown = m_list.filter();
    // onRow is tested first because SpiderOfRow needs a row that exists. With no type filter the
    // optional is empty and equals no type, so the entry is unticked.
    const bool ofThisType = onRow && shown.spider == m_list.SpiderOfRow(*row);
    return {
        {ListCommand::kReport, "actReport", "蜘蛛统计…", true, false, false, false},
        {ListCommand::kVerify, "actVerify", "验证蜘蛛真伪", any, false, false, false},
        {ListCommand::kOnlyType, "actOnlyType", OnlyTypeText(onRow ? std::optional(*row) : std::nullopt),
         onRow, true, ofThisType, true},
        {ListCommand::kOnlyNotOk, "actOnlyNotOk", "只看非200", any, true, shown.notOk, false},
        {ListCommand::kOnlyFake, "actOnlyFake", "只看假冒蜘蛛", any, true, shown.fake, false},
        {ListCommand::kShowAll, "actShowAll", "显示全部", any && !shown.ShowsAll(), false, false,
         false},
        {ListCommand::kAppend, "actAppend", "追加日志…", true, false, false, true},
        {ListCommand::kAppendFolder, "actAppendFolder", "追加文件夹…", true, false, false, false},
        {ListCommand::kFollow, "actFollow", "实时追踪", CanFollow() || Following(), true, Following(),
         false},
        {ListCommand::kExport, "actExport", "导出CSV…", true, false, false, false},
        {ListCommand::kExportJson, "actExportJson", "导出JSON…", true, false, false, false},
        {ListCommand::kExportPage, "actExportPage", std::string(kExportPageText), any, false, false, false},
        {ListCommand::kCopyNotices, "actCopyNotices", "复制全部提示", !m_notices.empty(), false,
         false, true},
    };
}

void Controller::Command(ListCommand command, std::optional<std::size_t> row) {
    // The filters combine: each entry turns its own condition on or off and keeps the others.
    ResultList::Filter filter = m_list.filter();
    switch (command) {
        case ListCommand::kReport:
            OpenReport();
            break;
        case ListCommand::kOnlyType:
            // Checked again here, since the command may come with no row or with one past the end
            // of the rows shown.
            if (!row || *row >= m_list.size()) break;
            // With type 3 filtered, a row of type 3 clears the condition, while a row of type 5
            // replaces it with 5.
            if (filter.spider == m_list.SpiderOfRow(*row)) {
                filter.spider.reset();
            } else {
                filter.spider = m_list.SpiderOfRow(*row);
            }
            ApplyFilter(filter);
            break;
        case ListCommand::kOnlyNotOk:
            filter.notOk = !filter.notOk;
            ApplyFilter(filter);
            break;
        case ListCommand::kShowAll:
            // A default filter drops all the conditions at once, unlike the toggles.
            ApplyFilter({});
            break;
        case ListCommand::kVerify:
            Verify();
            break;
        case ListCommand::kOnlyFake:
            filter.fake = !filter.fake;
            ApplyFilter(filter);
            break;
        case ListCommand::kAppend:
            // An empty answer needs no check here: Read returns at once when given no paths.
            Append(m_view.AskLogPaths());
            break;
        case ListCommand::kAppendFolder:
            // The folder is wrapped in a list of one, so an empty string would pass Read's check
            // for an empty list; it has to be stopped here.
            if (std::string folder = m_view.AskFolderPath(); !folder.empty()) Append({std::move(folder)});
            break;
        case ListCommand::kExport:
            Export(m_view.AskCsvPath(SuggestedName(ExportFormat::kCsv)));
            break;
        case ListCommand::kExportJson:
            Export(m_view.AskJsonPath(SuggestedName(ExportFormat::kNdjson)), ExportFormat::kNdjson);
            break;
        case ListCommand::kExportPage:
            // Counts all rows, not those shown, because the page reports on the whole list even
            // when the filter hides everything.
            if (m_list.Rows().size() > 0) ExportPage(m_view.AskHtmlPath(PageName()));
            break;
        case ListCommand::kFollow:
            if (Following()) {
                StopFollowing();
            } else {
                StartFollowing();
            }
            break;
        case ListCommand::kCopyNotices: {
            if (m_notices.empty()) break;
            std::string text;
            for (const std::string& notice : m_notices) text += notice + "\r\n";
            m_view.CopyToClipboard(text);
            break;
        }
    }
}

std::string Controller::SuggestedName(ExportFormat format) const {
    const std::string box = UnquotedPath(m_view.FileNameBoxText());
    // One log: its name; a folder's or several logs: the folder's name and the dates' span.
    if (m_files <= 1 && !platform::IsFolder(box)) return SuggestedExportName(box, format);
    return SuggestedSpanName(box, m_list.Rows(), format);
}

std::string Controller::StatusText() const {
    if (m_files == 0) return {};
    const ResultList::Filter filter = m_list.filter();
    const std::string all = GroupedNumber(m_list.Rows().size());
    // With 20 of 500 rows passing the filter this reads "显示 20 / 500 行"; without a filter, "共 500
    // 行".
    std::string text = filter.ShowsAll()
                           ? "共 " + all + " 行"
                           : "显示 " + GroupedNumber(m_list.size()) + " / " + all + " 行";
    if (filter.spider) text += " · " + TypeName(*filter.spider);
    if (filter.notOk) text += " · 非200";
    if (filter.fake) text += " · 假冒";
    if (m_files > 1) text += " · " + GroupedNumber(m_files) + " 个文件";
    // For a single log its own notice, kept by CountSkipped, is shown. For several only the sums
    // are: logs with 3 and 4 skipped lines give 7 lines in 2 files.
    if (m_skipped.logs == 1) text += " · " + m_skipped.first;
    if (m_skipped.logs > 1) {
        text += " · 有 " + GroupedNumber(m_skipped.lines) + " 行的字段与 #Fields: 不符，已跳过（" +
                GroupedNumber(m_skipped.logs) + " 个文件）";
    }
    if (m_cut == Cut::kCancelled) text += " · 分析已取消，只读入了日志前面的行";
    if (m_cut == Cut::kFailed) text += " · 读取出错，只读入了日志前面的行";
    // The result of the last successful export, as set by Written.
    if (!m_written.empty()) text += " · " + m_written;
    if (Following()) {
        text += m_grewAt.empty() ? " · 实时追踪中" : " · 实时追踪中 · 最后更新 " + m_grewAt;
        if (!m_followNote.empty()) text += " · " + m_followNote;
    }
    return text;
}

}  // namespace botsift
