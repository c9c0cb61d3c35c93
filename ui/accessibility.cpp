/*
 * Gives Qt's accessibility layer an interface for two custom widgets. Qt calls the installed
 * factory with an object; the factory picks the wrapper by the object's real type, and the wrapper
 * supplies a name and one press action. A press goes back to the widget itself, so whatever
 * listens to its signals need not know where it came from.
 */
#include "accessibility.h"

#include <QAccessibleWidget>

#include "linklabel.h"
#include "titleimage.h"

namespace botsift::ui {
namespace {

class AccessibleLinkLabel : public QAccessibleWidget {
public:
    explicit AccessibleLinkLabel(LinkLabel* label) : QAccessibleWidget(label, QAccessible::Link) {
        addControllingSignal(QStringLiteral("linkClicked(int,QString,QString)"));
    }

    QString text(QAccessible::Text t) const override {
        // The cast holds because the constructor accepts nothing but a LinkLabel.
        if (t == QAccessible::Name) return static_cast<LinkLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction()) static_cast<LinkLabel*>(widget())->ActivateLink(0);
    }
};

class AccessibleTitleImage : public QAccessibleWidget {
public:
    explicit AccessibleTitleImage(TitleImage* image)
        : QAccessibleWidget(image, QAccessible::Graphic) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QStringLiteral("云雀坊");
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // Pressing emits the widget's own signal directly, with no mouse event made up for it.
        if (action == pressAction()) emit static_cast<TitleImage*>(widget())->clicked();
    }
};

QAccessibleInterface* Factory(const QString&, QObject* object) {
    if (auto* label = qobject_cast<LinkLabel*>(object)) return new AccessibleLinkLabel(label);
    if (auto* image = qobject_cast<TitleImage*>(object)) return new AccessibleTitleImage(image);
    // Null tells Qt that this factory has nothing for the object, so other interfaces can still be
    // found.
    return nullptr;
}

}  // namespace

void InstallAccessibility() {
    // The static's initialiser runs on the first call only, so later calls don't register the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&Factory);
        return true;
    }();
    (void)installed;
}

}  // namespace botsift::ui
