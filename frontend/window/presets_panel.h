#pragma once

#include "presets.h"

#include <QJsonObject>
#include <QWidget>

#include <functional>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPoint;
class QPushButton;
class QSettings;

// The stored presets: a name field with its save button above the list of
// names. A click applies a preset, the context menu deletes one. The stored form
// is in presets.h; the fields a preset fills belong to the window.
class PresetsPanel : public QWidget
{
    Q_OBJECT

public:
    PresetsPanel(QSettings *settings, QWidget *parent = nullptr);

    // What the save button stores under the typed name: the preset the fields
    // make now, or an empty object when they make none (nothing is stored).
    void setPresetSource(std::function<QJsonObject()> source);

    // Shows the stored names again (or the placeholder when there are none).
    void reload();

Q_SIGNALS:
    // A preset was clicked: the fields it fills, once per click.
    void presetChosen(const PresetFields &fields, const QString &name);
    // A preset was stored; the window stores its fields with it.
    void presetSaved(const QString &name);
    // A preset was deleted from the store.
    void presetDeleted(const QString &name);

private:
    void saveTyped();
    void apply(QListWidgetItem *item);
    void offerDelete(const QPoint &pos);

    QSettings *settings;
    std::function<QJsonObject()> presetSource;
    QLineEdit *edtPresetName = nullptr;
    QPushButton *btnSavePreset = nullptr;
    QListWidget *lstPresets = nullptr;
};
