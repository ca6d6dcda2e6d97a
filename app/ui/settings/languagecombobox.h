#pragma once
// The interface-language list: automatic detection, English, and one entry
// per translation file in the program's "language" folder. Items carry the
// language code (empty: automatic detection); the box loads no translation.
#include <QComboBox>
#include <QString>

class LanguageComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit LanguageComboBox(QWidget* parent = nullptr);

    // Rebuilds the list from the folder and selects the stored language when
    // listed, in whatever letter case it was stored.
    void populate(const QString& stored);
    QString currentLanguage() const;

    // Where the translation files are looked for.
    static QString languageFolder();

signals:
    void languageChanged(QString name);

public slots:
    void onCurrentIndexChanged(int index);
};
