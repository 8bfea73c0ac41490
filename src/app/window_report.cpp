/*
 * Describes the visible interface as JSON: the windows and panels that show, where they are and
 * whether they fit on a screen, which texts are cut off, and where named combo boxes, menu-bar
 * entries, menu items and open pop-ups can be clicked. CutTexts walks every visible descendant of
 * a widget and judges labels, buttons, non-editable combo boxes and item views by size hints, font
 * metrics and visible regions. Windows and Popups build on CutTexts and the rectangle helpers, and
 * MenuBar reads the main window's menu bar; all three only read widget state. Frames, anchors and
 * menu items are in screen coordinates, while combo and menu-bar click points are relative to the
 * window or main widget that holds them.
 */
#include "window_report.h"

#include "typebar.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QComboBox>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QToolButton>

namespace windowreport {

namespace {

// The order is x, y, width and height.
QJsonArray rectJson(const QRect& r) { return QJsonArray{r.x(), r.y(), r.width(), r.height()}; }

// A child's geometry is relative to its parent, so its top-left corner is mapped to the screen
// instead.
QRect globalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// Gives "class name: text"; an unnamed widget leaves the name empty.
QString describe(const QWidget* w, const QString& text) {
    return QString("%1 %2: %3").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text);
}

// Smaller than its own smallest size, or (when it wraps) shorter than its lines.
bool squeezed(const QWidget* w) {
    const QSize least = w->minimumSizeHint();
    // An invalid hint, from a widget that has none, skips this test. A label 80 pixels wide whose
    // least width is 100 counts as squeezed.
    if (least.isValid() && (w->width() < least.width() || w->height() < least.height())) return true;
    // A wrapping label 200 pixels wide whose lines need 40 pixels of height but that is only 20
    // high counts as squeezed.
    return w->hasHeightForWidth() && w->height() < w->heightForWidth(w->width());
}

// A button narrower or lower than its text (and icon). Check and radio boxes need their
// indicator too: their own size hint says how much.
bool textSqueezed(const QAbstractButton* b) {
    if (qobject_cast<const QCheckBox*>(b) || qobject_cast<const QRadioButton*>(b)) return squeezed(b);
    const QFontMetrics metrics = b->fontMetrics();
    int width = metrics.horizontalAdvance(b->text());
    // The 4 pixels are the room allowed between icon and text.
    if (!b->icon().isNull()) width += b->iconSize().width() + 4;
    // Text 90 pixels wide with a 16-pixel icon needs 110 pixels, so a contents rectangle 100 wide
    // counts as cut.
    return b->contentsRect().width() < width || b->contentsRect().height() < metrics.height();
}

// Parts hidden by the parents' edges or by siblings drawn over it.
bool covered(const QWidget* w) { return w->visibleRegion() != QRegion(w->rect()); }

void checkCells(const QAbstractItemView* view, QStringList* cut) {
    const QAbstractItemModel* model = view->model();
    if (!model) return;
    const QRect viewport = view->viewport()->rect();
    // Only rows and columns directly under the root index are visited; children of tree items are
    // not.
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
            const QModelIndex index = model->index(row, column, view->rootIndex());
            const QString text = index.data(Qt::DisplayRole).toString();
            const QRect cell = view->visualRect(index);
            // Empty texts, empty cells and cells scrolled out of the viewport are skipped.
            if (text.isEmpty() || cell.isEmpty() || !viewport.intersects(cell)) continue;
            // Narrower than its text, or showing less of it than the text needs.
            const int needed = view->sizeHintForIndex(index).width();
            // shown is the width of the part of the cell that lies inside the viewport and is not
            // hidden by anything drawn over it.
            const int shown = view->viewport()->visibleRegion().intersected(cell.intersected(viewport)).boundingRect().width();
            // A cell 120 pixels wide whose text needs 150 is cut; one that needs 100 but has only
            // 60 pixels showing is cut too, since min(120,100) is 100.
            if (cell.width() < needed || shown < std::min(cell.width(), needed))
                cut->append(describe(view, QString("row %1 column %2: %3 (%4 of %5 pixels shown)")
                                               .arg(row).arg(column).arg(text)
                                               .arg(shown).arg(needed)));
        }
    }
}

}  // namespace

QStringList CutTexts(const QWidget* root) {
    QStringList cut;
    // A missing or hidden root gives an empty list.
    if (!root || !root->isVisible()) return cut;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        // Labels are tested before buttons, combo boxes and item views; widgets of any other kind
        // are not judged.
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            if (label->text().isEmpty()) continue;
            if (squeezed(label) || covered(label)) cut << describe(label, label->text());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            if (button->text().isEmpty()) continue;
            if (textSqueezed(button) || covered(button)) cut << describe(button, button->text());
        } else if (const auto* box = qobject_cast<const QComboBox*>(w)) {
            // Editable boxes are skipped because typed text scrolls inside the field.
            if (box->isEditable() || box->currentText().isEmpty()) continue;
            // Only what the box shows: its current entry.
            const int needed = box->fontMetrics().horizontalAdvance(box->currentText());
            // The box's whole width is compared with the text alone, with no room counted for
            // frame or arrow.
            if (box->width() < needed || covered(box)) cut << describe(box, box->currentText());
        } else if (const auto* view = qobject_cast<const QAbstractItemView*>(w)) {
            checkCells(view, &cut);
        }
    }
    return cut;
}

QJsonArray Windows(const QWidget* main) {
    QJsonArray list;
    QList<const QWidget*> windows;
    for (const QWidget* top : QApplication::topLevelWidgets()) {
        if (top == main || !top->isVisible() || top->isHidden()) continue;
        // Menus, pop-ups and tool tips are left to Popups.
        if (qobject_cast<const QMenu*>(top) || top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip)
            continue;
        windows << top;
    }
    // The play list slides in over the main window.
    if (main)
        if (const QWidget* panel = main->findChild<QWidget*>("Play_List"); panel && panel->isVisible()) windows << panel;
    for (const QWidget* w : windows) {
        QJsonObject o;
        o["name"] = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        const TypeBar* bar = w->findChild<TypeBar*>();
        // A TypeBar's title is preferred because frameless dialogs show their title there.
        o["title"] = bar ? bar->TitleText() : w->windowTitle();
        const QRect frame = w->isWindow() ? w->frameGeometry() : globalRect(w);
        o["frame"] = rectJson(frame);
        // For a panel, the client rectangle is the same as the frame.
        o["client"] = rectJson(w->isWindow() ? w->geometry() : frame);
        const QScreen* screen = QGuiApplication::screenAt(frame.center());
        // True only when the whole frame lies on the screen that holds its centre; a window half
        // past the right edge gives false.
        o["onScreen"] = screen && screen->geometry().contains(frame);
        o["cut"] = QJsonArray::fromStringList(CutTexts(w));
        QJsonObject combos;
        for (const QComboBox* box : w->findChildren<QComboBox*>()) {
            // The object name is the key, so unnamed boxes are left out, and with two boxes of the
            // same name the later one wins.
            if (!box->isVisible() || !box->isEnabled() || box->objectName().isEmpty()) continue;
            // Where a click opens the list: the arrow of a box one can type in.
            QRect target = box->rect();
            if (box->isEditable()) {
                QStyleOptionComboBox option;
                option.initFrom(box);
                option.editable = true;
                // Clicking the text field of an editable box edits instead of opening the list, so
                // the arrow is the target.
                target = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, box);
            }
            const QPoint centre = box->mapTo(w, target.center());
            combos[box->objectName()] = QJsonArray{centre.x(), centre.y()};
        }
        o["combos"] = combos;
        list.append(o);
    }
    return list;
}

QJsonObject MenuBar(const QWidget* main) {
    QJsonObject entries;
    const QMenuBar* bar = main ? main->findChild<QMenuBar*>() : nullptr;
    if (!bar || !bar->isVisible()) return entries;
    for (QAction* action : bar->actions()) {
        const QMenu* menu = action->menu();
        const QRect r = bar->actionGeometry(action);
        // Entries without a menu, a menu name or a geometry get no click point.
        if (!menu || menu->objectName().isEmpty() || r.isEmpty()) continue;
        const QPoint centre = bar->mapTo(main, r.center());
        entries[menu->objectName()] = QJsonArray{centre.x(), centre.y()};
    }
    return entries;
}

QJsonArray Popups() {
    QJsonArray list;
    // The widget list is taken once and reused for every top-level widget.
    const QList<QWidget*> all = QApplication::allWidgets();
    for (const QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        const QRect frame = top->geometry();
        QJsonObject o;
        if (const auto* menu = qobject_cast<const QMenu*>(top)) {
            o["kind"] = "menu";
            o["owner"] = menu->title().isEmpty() ? menu->objectName() : menu->title();
            o["frame"] = rectJson(frame);
            // Opened from a menu bar entry: it hangs from that entry.
            for (const QWidget* w : all) {
                const auto* bar = qobject_cast<const QMenuBar*>(w);
                // If several visible menu bars hold the menu, the last one found sets anchor and
                // placed.
                if (!bar || !bar->isVisible() || !bar->actions().contains(menu->menuAction())) continue;
                const QRect entry(bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).topLeft()),
                                  bar->actionGeometry(menu->menuAction()).size());
                o["anchor"] = rectJson(entry);
                // Placed when the left edges differ by at most 8 pixels and the menu's top is
                // within 8 pixels of the entry's bottom: with the entry's bottom at 30, a menu at
                // top 31 is placed.
                o["placed"] = std::abs(frame.left() - entry.left()) <= 8 && std::abs(frame.top() - entry.bottom()) <= 8;
            }
            // Opened from a tool button (the bar's projection menu): it stands on the button.
            const QToolButton* button = nullptr;
            // Only a menu not hanging from a menu bar is matched to a tool button.
            if (!o.contains("anchor") && menu->parentWidget()) {
                for (const QToolButton* b : menu->parentWidget()->findChildren<QToolButton*>())
                    if (b->menu() == menu) button = b;
                if (!button && menu->objectName() == "ProjectionMenu")
                    button = menu->parentWidget()->findChild<QToolButton*>("ProjectionButton");
            }
            if (button && button->isVisible()) {
                const QRect b = globalRect(button);
                o["anchor"] = rectJson(b);
                // Placed when it overlaps the button horizontally and its bottom lies between 80
                // pixels above the button's top and the button's bottom: for a button spanning 600
                // to 640, a bottom of 590 is placed and 500 is not.
                o["placed"] = frame.left() < b.right() && frame.right() > b.left() && frame.bottom() <= b.bottom() &&
                              frame.bottom() >= b.top() - 80;
            }
            // With no anchor, a menu counts as placed when its centre lies on any screen.
            if (!o.contains("placed")) o["placed"] = QGuiApplication::screenAt(frame.center()) != nullptr;
            // Where its named entries are, centres on the screen, for a click.
            QJsonObject items;
            for (QAction* action : menu->actions()) {
                const QRect r = menu->actionGeometry(action);
                // Unnamed, hidden or zero-size actions get no click point.
                if (action->objectName().isEmpty() || !action->isVisible() || r.isEmpty()) continue;
                const QPoint centre = menu->mapToGlobal(r.center());
                items[action->objectName()] = QJsonArray{centre.x(), centre.y()};
            }
            o["items"] = items;
            list.append(o);
            continue;
        }
        for (const QWidget* w : all) {
            const auto* box = qobject_cast<const QComboBox*>(w);
            // A non-menu top-level widget is matched to every combo box whose list it holds; one
            // that belongs to no box adds nothing.
            if (!box || !box->view() || box->view()->window() != top) continue;
            const QRect b = globalRect(box);
            o["kind"] = "combo";
            o["owner"] = box->objectName();
            o["frame"] = rectJson(frame);
            o["anchor"] = rectJson(b);
            // Under the box, or over it with the current entry on the box; above it near the
            // screen's bottom edge.
            o["placed"] = std::abs(frame.left() - b.left()) <= 8 && frame.top() <= b.bottom() + 8 &&
                          frame.bottom() >= b.top() - 8;
            // These cut texts are the list pop-up's own, such as entries narrower than their text.
            o["cut"] = QJsonArray::fromStringList(CutTexts(top));
            list.append(o);
        }
    }
    return list;
}

}  // namespace windowreport
