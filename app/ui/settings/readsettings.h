#pragma once
// The per-format read options editor of the format settings panel. Its
// panels come with the read settings; until then it edits nothing.
#include <QWidget>

struct FormatOptions;

class ReadSettingsWidget : public QWidget {
public:
    explicit ReadSettingsWidget(QWidget* parent = nullptr);

    // -1: every panel as a tab; otherwise that format's panel alone.
    void buildTabs(int formatIndex, int flags);
    void setOptions(const FormatOptions& options);
    void getOptions(FormatOptions& options);
};
