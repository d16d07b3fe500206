#pragma once

#include <QHash>
#include <QObject>
#include <QUrl>

namespace quedra {

// The screens name their symbols by the names the design uses ("lock.fill", "gearshape.fill");
// each is drawn as a glyph of the Material Icons font. This table is the only place that knows
// which glyph stands for which name.
class Symbols : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl fontSource READ fontSource CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
public:
    // Where Debian's fonts-material-design-icons-iconfont installs the font.
    static inline const QString kFontPath =
        QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
    static inline const QString kFontFamily = QStringLiteral("Material Icons");

    using QObject::QObject;

    // Every symbol name the screens use, with its code point in the font.
    static const QHash<QString, char32_t> &table();

    // The glyph of a symbol name as text; empty for a name the table does not have.
    Q_INVOKABLE static QString glyph(const QString &name);

    static QUrl fontSource() { return QUrl::fromLocalFile(kFontPath); }
    static QString fontFamily() { return kFontFamily; }
};

} // namespace quedra
