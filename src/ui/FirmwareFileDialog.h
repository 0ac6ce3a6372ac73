#pragma once

#include <QString>

class QFileDialog;
class QLineEdit;

namespace ui {

// Whether the file pickers may use the desktop's own open dialog on the Qt platform named
// `platformName` (QGuiApplication::platformName()). Platforms without a desktop (offscreen,
// minimal, bare frame buffers) get Qt's dialog. On a desktop platform Qt asks its platform
// theme for the desktop's dialog and falls back to its own where the theme offers none, as
// on a bare X server.
bool desktopFileDialogAllowed(const QString &platformName);

// Sets up the open dialog that the four file slots share: the desktop's own dialog where
// there is one (desktopFileDialogAllowed), starting at the root folder, all files shown, and
// any name accepted, as the slots also take paths typed by hand.
void setUpFirmwareFileDialog(QFileDialog &dialog);

// Runs the shared dialog for one slot: the dialog starts on the slot's default file name,
// which is also its default suffix. On confirmation the chosen file's full path goes into
// `pathBox`, the dialog stays in that file's folder for the next picker, and true is
// returned; on cancel nothing changes.
bool pickFirmwareFile(QFileDialog &dialog, const QString &defaultFileName, QLineEdit &pathBox);

} // namespace ui
