// Slots whose work belongs to the window's presets, preview, batch, input
// list and delivery: the construction connects them, and each fills in with
// its own feature.
#include "app/ui/mainwindow/dlgconvert.h"

void DlgConvert::argMessage(QStringList) {}
void DlgConvert::onAdd() {}
void DlgConvert::onUpdate() { onTimer(); }
void DlgConvert::onItemCountChanged() {}
void DlgConvert::onScriptNameChanged(QString) {}
void DlgConvert::onSaveScript() {}
void DlgConvert::onLoadScript() {}
void DlgConvert::onScriptChanged(int) {}
void DlgConvert::onRemoveScript() {}
void DlgConvert::onUsePreview(bool) {}
void DlgConvert::onSettingsChanged() {}
void DlgConvert::onTimer() {}
void DlgConvert::onPrevious() {}
void DlgConvert::onNext() {}
void DlgConvert::onFirst() {}
void DlgConvert::onLast() {}
void DlgConvert::onTabViewChanged(int) {}
void DlgConvert::onExport() {}
void DlgConvert::onConvert() {}
void DlgConvert::onRemove() {}
void DlgConvert::onHotFolders() {}
void DlgConvert::onHotFoldersRequested() {}
void DlgConvert::onZIPFile() {}
void DlgConvert::onOutputIndexChanged(int) {}
void DlgConvert::updateInfo() {}
void DlgConvert::onSwitchTab() {}
void DlgConvert::onPreviewColorChanged(QColor) {}
void DlgConvert::onContextConvert() {}
void DlgConvert::onExtraSettingsChanged() {}
void DlgConvert::onLogContextMenu(QPoint) {}
void DlgConvert::onDoubleClicked(QString) {}
void DlgConvert::onPreviewCurrentChanged(int) {}
void DlgConvert::onDstZoom(int) {}
void DlgConvert::onContextMenuRequested(QPoint) {}
void DlgConvert::updateListCount() {}
void DlgConvert::onTabIndexChanged(int) {}
