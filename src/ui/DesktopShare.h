#pragma once

#include <QString>

// Handing a file to the desktop.
namespace quedra::DesktopShare {

// Asks the file manager to show the file selected in its folder; where none answers, opens the folder.
bool showInFolder(const QString &path);
// Puts the text on the clipboard.
void copyText(const QString &text);

} // namespace quedra::DesktopShare
