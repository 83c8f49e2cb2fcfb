/*
 * Checks a shown window for legibility and accessibility problems, each check returning one
 * readable line per offending widget, so an empty list means the window passes. illegibleTexts
 * measures visible plain labels against the minimum pixel size and their own boxes, then walks up
 * their parents to find clipping. unnamedControls and smallTargets collect tap targets, sliders
 * and, for names, buttons and lists, then test each visible one for an accessible name or a large
 * enough hit area. wrongTooltips triggers each icon-only target's tooltip and uses shownTooltip to
 * read what Qt displays.
 */
#include "tests/support/legibility.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSet>
#include <QTest>
#include <QToolTip>

#include <algorithm>

#include "app_core/app_gesture.h"

namespace orvex::test {

QStringList illegibleTexts(QWidget* window) {
  QStringList problems;
  for (QLabel* label : window->findChildren<QLabel*>()) {
    // Rich text is skipped because font metrics would measure the markup, not the drawn text.
    if (!label->isVisible() || label->text().isEmpty() || label->textFormat() == Qt::RichText) {
      continue;
    }
    const QString text = label->text();
    // Names the label by its object name, or else by its parent's class name.
    const auto problem = [&](const QString& why) {
      problems << QStringLiteral("%1 \"%2\": %3")
                      .arg(label->objectName().isEmpty()
                               ? label->parentWidget()->metaObject()->className()
                               : label->objectName(),
                           text, why);
    };
    // QFontInfo reports the font as resolved, so a size set in points is checked as drawn: a 10 px
    // result is reported as "10 px".
    const QFontInfo info(label->font());
    if (info.pixelSize() < kMinimumTextPixels) {
      problem(QStringLiteral("%1 px").arg(info.pixelSize()));
    }
    const QFontMetrics metrics(label->font());
    const QRect box = label->contentsRect();
    if (label->wordWrap()) {
      // The box width is fixed and the height is practically unbounded, so the returned height is
      // what the wrapped text needs.
      const QRect needed = metrics.boundingRect(QRect(0, 0, box.width(), 100000),
                                                int(label->alignment()) | Qt::TextWordWrap, text);
      if (needed.height() > box.height()) {
        problem(QStringLiteral("needs %1 px high, has %2").arg(needed.height()).arg(box.height()));
      }
    } else {
      // Without wrapping, each line is measured on its own; the widest must fit the box width.
      int widest = 0;
      for (const QString& line : text.split(u'\n')) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
      }
      const int lines = int(text.count(u'\n')) + 1;
      if (widest > box.width()) {
        problem(QStringLiteral("needs %1 px wide, has %2").arg(widest).arg(box.width()));
      }
      // The last line's descent may hang below the box: with height 16 and descent 4, two lines
      // need 32 and pass in a 28 px box but fail in 27.
      if (lines * metrics.height() > box.height() + metrics.descent()) {
        problem(QStringLiteral("needs %1 px high, has %2")
                    .arg(lines * metrics.height())
                    .arg(box.height()));
      }
    }
    // Cut by a parent, or outside the window. A label that is a window of its
    // own (a tooltip) is not cut by the widget it belongs to, and a window
    // inside the walked one bounds its own children only.
    for (QWidget* parent = label->isWindow() ? nullptr : label->parentWidget(); parent;
         parent = parent->parentWidget()) {
      // The label's contents box in the parent's coordinates, compared with the parent's rect at
      // each step up.
      const QRect inParent(label->mapTo(parent, box.topLeft()), box.size());
      // A scroll area clips through its viewport, which is the parent being visited here.
      const auto* scrollArea = qobject_cast<QAbstractScrollArea*>(parent->parentWidget());
      if (scrollArea != nullptr && scrollArea->viewport() == parent) {
        // Scrolled out of view vertically is fine; cut sideways is not.
        if (inParent.left() < 0 || inParent.right() > parent->rect().right()) {
          problem(QStringLiteral("cut by %1").arg(parent->metaObject()->className()));
        }
        // Nothing above a viewport is checked, because the area bounds what shows.
        break;
      }
      if (!parent->rect().contains(inParent)) {
        problem(QStringLiteral("cut by %1").arg(parent->metaObject()->className()));
        // Stopping at the first cut reports each label at most once.
        break;
      }
      if (parent == window || parent->isWindow()) break;
    }
  }
  return problems;
}

// Gathers every translated text of `language` so a name can be matched against them.
QStringList unnamedControls(QWidget* window, LanguageType language) {
  QSet<QString> tableTexts;
  for (const auto& [code, table] : TranslationsService::instance().keys()) {
    if (code != languageCode(language)) continue;
    for (auto it = table.cbegin(); it != table.cend(); ++it) tableTexts.insert(it.value());
  }
  QStringList problems;
  QList<QWidget*> controls;
  for (AppGesture* target : window->findChildren<AppGesture*>()) controls << target;
  // A scroll bar's parent is a container inside the scroll area, so a slider whose grandparent is
  // a scroll area is left out.
  for (QAbstractSlider* slider : window->findChildren<QAbstractSlider*>()) {
    // A scroll bar is named by its area.
    if (qobject_cast<QAbstractScrollArea*>(
            slider->parentWidget() ? slider->parentWidget()->parentWidget() : nullptr) == nullptr) {
      controls << slider;
    }
  }
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) controls << button;
  for (QComboBox* list : window->findChildren<QComboBox*>()) controls << list;
  for (QWidget* control : controls) {
    if (!control->isVisible()) continue;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    QString name = accessible ? accessible->text(QAccessible::Name) : QString();
    // A list's name comes from its accessibleName, or else from the first label that has it as
    // buddy, because the loop only assigns while the name is empty.
    if (qobject_cast<QComboBox*>(control) != nullptr) {
      // On Linux a list's accessible name is its current entry; it is named by
      // its accessible name or by the label it is the buddy of.
      name = control->accessibleName();
      for (QLabel* label : window->findChildren<QLabel*>()) {
        if (name.isEmpty() && label->buddy() == control) name = label->text();
      }
    }
    const QString where =
        control->objectName().isEmpty()
            ? QString::fromLatin1(control->parentWidget()->metaObject()->className())
            : control->objectName();
    const QList<QLabel*> labels = control->findChildren<QLabel*>();
    // isHidden, unlike isVisible, only looks at the label itself, so a child label counts as the
    // control's own text.
    const bool hasText = std::any_of(labels.cbegin(), labels.cend(), [](const QLabel* label) {
      return !label->isHidden() && !label->text().isEmpty();
    });
    // A control whose visible label names it (its buddy) shows its name; a
    // camera's own control names come that way, untranslated.
    const QList<QLabel*> allLabels = window->findChildren<QLabel*>();
    const bool labelled =
        std::any_of(allLabels.cbegin(), allLabels.cend(), [&](const QLabel* label) {
          // The buddy label must show exactly the name, so a stale accessible name fails.
          return label->buddy() == control && label->isVisible() && label->text() == name;
        });
    // An empty name is always reported; otherwise a name passes through the control's own text, a
    // matching buddy label, or the tables.
    if (name.isEmpty()) {
      problems << where + QStringLiteral(": no name");
    } else if (!hasText && !labelled && !tableTexts.contains(name)) {
      problems << QStringLiteral("%1: \"%2\" is not from the tables").arg(where, name);
    }
  }
  return problems;
}

// Unlike unnamedControls, scroll bars are included here, since they are tapped too.
QStringList smallTargets(QWidget* window) {
  QList<QWidget*> controls;
  for (AppGesture* target : window->findChildren<AppGesture*>()) controls << target;
  for (QAbstractSlider* slider : window->findChildren<QAbstractSlider*>()) controls << slider;
  QStringList problems;
  for (QWidget* control : controls) {
    if (!control->isVisible()) continue;
    // The control's rect in window coordinates, cut by each ancestor and the window: a 48 x 48
    // target whose parent shows only its top 20 px is measured as 48 x 20.
    QRect area(control->mapTo(window, QPoint(0, 0)), control->size());
    for (QWidget* parent = control->parentWidget(); parent && parent != window;
         parent = parent->parentWidget()) {
      area &= QRect(parent->mapTo(window, QPoint(0, 0)), parent->size());
    }
    area &= window->rect();
    if (area.width() < AppGesture::kMinimumHit_px || area.height() < AppGesture::kMinimumHit_px) {
      const QString where =
          control->objectName().isEmpty()
              ? QString::fromLatin1(control->parentWidget()->metaObject()->className())
              : control->objectName();
      problems << QStringLiteral("%1 (%2): %3 x %4 px")
                      .arg(where, control->accessibleName())
                      .arg(area.width())
                      .arg(area.height());
    }
  }
  return problems;
}

QWidget* shownTooltip() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // Qt's tooltip window is a top-level widget of its own class, matched by class name.
    if (top->inherits("QTipLabel") && top->isVisible()) return top;
  }
  return nullptr;
}

QStringList wrongTooltips(QWidget* window) {
  QStringList problems;
  for (AppGesture* target : window->findChildren<AppGesture*>()) {
    // Only icon-only targets are checked, since a target with text shows its name anyway.
    if (!target->isVisible() || !target->isIconOnly()) continue;
    const QPoint centre = target->rect().center();
    QTest::mouseMove(target, centre);
    // Sends the tooltip help event at once instead of waiting for Qt's delay.
    QHelpEvent rest(QEvent::ToolTip, centre, target->mapToGlobal(centre));
    QApplication::sendEvent(target, &rest);
    const QString shown = shownTooltip() ? QToolTip::text() : QString();
    // A missing tooltip counts as wrong, as does any text that differs from the accessible name.
    if (shown.isEmpty() || shown != target->accessibleName()) {
      problems << QStringLiteral("%1: tooltip \"%2\", name \"%3\"")
                      .arg(target->objectName(), shown, target->accessibleName());
    }
  }
  // Hides the last tooltip so it does not remain over the window.
  QToolTip::hideText();
  return problems;
}

}  // namespace orvex::test
