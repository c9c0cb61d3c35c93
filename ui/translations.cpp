#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace botsift::ui {
namespace {

// The texts of Qt's file dialog that Qt's own Chinese translations leave in English: the
// kinds of entry its list shows ("Folder"), named in a context newer than the file.
class FileKindTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0 || source == nullptr) return {};
        static constexpr struct {
            const char* english;
            const char16_t* chinese;
        } kKinds[] = {
            {"Folder", u"文件夹"},     {"File Folder", u"文件夹"}, {"Drive", u"驱动器"},
            {"File", u"文件"},         {"%1 File", u"%1 文件"},     {"Alias", u"别名"},
            {"Shortcut", u"快捷方式"}, {"Unknown", u"未知"},
        };
        for (const auto& kind : kKinds) {
            if (qstrcmp(source, kind.english) == 0) return QString::fromUtf16(kind.chinese);
        }
        return {};
    }
    bool isEmpty() const override { return false; }
};

}  // namespace

bool InstallTranslations(QCoreApplication& app) {
    // Kept for the life of the application, which owns them. Ours is asked after Qt's.
    QCoreApplication::installTranslator(new FileKindTranslator(&app));
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace botsift::ui
