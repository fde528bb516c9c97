#include "platform/accessible_link.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QVariant>

namespace orvandel {

namespace {

constexpr const char* kAddress = "orvandelLinkAddress";
constexpr const char* kRole = "orvandelAccessibleRole";

// The follow action of each exposed label, kept with the label.
class Follow final : public QObject {
public:
    Follow(QLabel* label, std::function<void()> follow) : QObject(label), follow_(std::move(follow))
    {
        setObjectName(QStringLiteral("orvandelLinkFollow"));
    }
    void operator()() const { follow_(); }

private:
    std::function<void()> follow_;
};

class LinkAccessible final : public QAccessibleWidget {
public:
    explicit LinkAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return Label()->accessibleName().isEmpty() ? Label()->text() : Label()->accessibleName();
        case QAccessible::Value:
        case QAccessible::Description:
            return Label()->property(kAddress).toString();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.linked = true;
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action != pressAction())
            return;
        if (const auto* follow = Label()->findChild<Follow*>(QStringLiteral("orvandelLinkFollow"),
                                                              Qt::FindDirectChildrenOnly))
            (*follow)();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QLabel* Label() const { return static_cast<QLabel*>(widget()); }
};

QAccessibleInterface* LinkFactory(const QString&, QObject* object)
{
    auto* label = qobject_cast<QLabel*>(object);
    if (label && label->property(kAddress).isValid())
        return new LinkAccessible(label);
    return nullptr;
}

QAccessibleInterface* RoleFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(kRole);
    return role.isValid() ? new QAccessibleWidget(widget, QAccessible::Role(role.toInt())) : nullptr;
}

// An interface made before would be kept for the widget.
void ForgetMadeInterface(QWidget* widget, QAccessible::Role wanted)
{
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget); made && made->role() != wanted)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace

void ExposeWithRole(QWidget* widget, QAccessible::Role role)
{
    static const bool installed = [] {
        QAccessible::installFactory(RoleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(kRole, int(role));
    ForgetMadeInterface(widget, role);
}

void ExposeAsLink(QLabel* label, const QString& address, std::function<void()> follow)
{
    static const bool installed = [] {
        QAccessible::installFactory(LinkFactory);
        return true;
    }();
    Q_UNUSED(installed);
    label->setProperty(kAddress, address);
    new Follow(label, std::move(follow));
    ForgetMadeInterface(label, QAccessible::Link);
}

} // namespace orvandel
