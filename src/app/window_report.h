#pragma once
// What a person would see wrong in the program's windows, for the test state
// (HALVION_TEST_STATE): each window's place on the screen and the texts it does not show whole,
// and where each open drop-down list or menu lies against the control it belongs to.
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

class QWidget;

namespace windowreport {

// Texts inside `root` that do not fit their place: a label, button or combo box smaller than
// its text needs, or partly hidden by its parents or siblings; a list or table cell narrower
// than its text. Each entry: "Class objectName: text".
QStringList CutTexts(const QWidget* root);

// Every visible window of the program other than `main` and the pop-ups: {"name", "title",
// "frame": [x, y, w, h] on the screen with the window manager's frame, "client": the same
// without it, "onScreen", "cut": CutTexts, "combos": {objectName:
// [x, y] in the window, where a click opens its list}}. The main window's play list panel is reported as a window
// of its own while it is open.
QJsonArray Windows(const QWidget* main);

// The menu bar's entries: {menu objectName: [x, y] centre in the main window}.
QJsonObject MenuBar(const QWidget* main);

// The open drop-down lists and menus: {"kind": "combo" or "menu", "owner" (the combo box's
// object name or the menu's title), "frame", "anchor" (the box, or the menu bar entry or
// button it opened from, when known), "placed" (it lies at its anchor), and for a menu "items":
// {action objectName: [x, y] centre on the screen}}.
QJsonArray Popups();

}  // namespace windowreport
