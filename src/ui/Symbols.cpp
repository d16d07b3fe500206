/*
 * Translates the symbol names used by the screens into one-character strings for an icon font.
 * glyph() looks a name up in the hash that table() owns and converts the code point it finds to
 * text. The result is only meaningful when drawn in the family that fontFamily() names, since the
 * code points lie in Unicode's private use area.
 */
#include "ui/Symbols.h"

namespace quedra {

// The hash is a local static, built at the first call and then shared, so the returned reference
// stays valid until the program shuts down, and C++ guarantees that simultaneous first calls build
// it once. Several names may share a glyph, as "video" and "video.fill" do, but each name should
// appear once, because a hash keeps a single value per key. A new symbol needs just a new line
// here; glyph() picks it up unchanged.
const QHash<QString, char32_t> &Symbols::table()
{
    // Material Icons names in the comments, for looking a glyph up again.
    static const QHash<QString, char32_t> glyphs{
        // Camera screen
        {QStringLiteral("video"), 0xe04b},                        // videocam
        {QStringLiteral("video.fill"), 0xe04b},                   // videocam
        {QStringLiteral("video.slash"), 0xe04c},                  // videocam_off
        {QStringLiteral("exclamationmark.triangle"), 0xe002},     // warning
        {QStringLiteral("exclamationmark.triangle.fill"), 0xe002}, // warning
        {QStringLiteral("film.stack"), 0xe04a},                   // video_library
        {QStringLiteral("gearshape"), 0xe8b8},                    // settings
        {QStringLiteral("gearshape.fill"), 0xe8b8},               // settings
        {QStringLiteral("lock.fill"), 0xe897},                    // lock
        {QStringLiteral("lock.shield"), 0xe32a},                  // security
        {QStringLiteral("play.rectangle.fill"), 0xf06a},          // smart_display
        {QStringLiteral("stop.fill"), 0xe047},                    // stop
        {QStringLiteral("record.circle"), 0xe837},                // radio_button_checked
        {QStringLiteral("record.circle.fill"), 0xe061},           // fiber_manual_record
        {QStringLiteral("pause.circle.fill"), 0xe035},            // pause_circle_filled
        // Uploads
        {QStringLiteral("icloud"), 0xe2bd},                       // cloud
        {QStringLiteral("icloud.slash"), 0xe2c1},                 // cloud_off
        {QStringLiteral("checkmark.icloud"), 0xe2bf},             // cloud_done
        {QStringLiteral("checkmark.icloud.fill"), 0xe2bf},        // cloud_done
        {QStringLiteral("icloud.and.arrow.up"), 0xe2c3},          // cloud_upload
        {QStringLiteral("xmark.icloud"), 0xe2c1},                 // cloud_off
        {QStringLiteral("exclamationmark.icloud"), 0xe629},       // sync_problem
        {QStringLiteral("arrow.clockwise.icloud"), 0xeb5a},       // cloud_sync
        {QStringLiteral("externaldrive.badge.icloud"), 0xe864},   // backup
        {QStringLiteral("wifi.slash"), 0xe648},                   // wifi_off
        {QStringLiteral("folder"), 0xe2c7},                       // folder
        // Status labels
        {QStringLiteral("checkmark.circle.fill"), 0xe86c},        // check_circle
        {QStringLiteral("xmark.octagon.fill"), 0xe99a},           // dangerous
        {QStringLiteral("info.circle.fill"), 0xe88e},             // info
        {QStringLiteral("xmark"), 0xe5cd},                        // close
        // Onboarding and settings
        {QStringLiteral("moon.fill"), 0xe51c},                    // dark_mode
        {QStringLiteral("square.stack.3d.up.fill"), 0xe53b},      // layers
        {QStringLiteral("clock.badge.checkmark"), 0xe858},        // alarm_on
        {QStringLiteral("clock"), 0xe8b5},                        // schedule
        {QStringLiteral("hourglass"), 0xe88b},                    // hourglass_empty
        {QStringLiteral("location"), 0xe0c8},                     // location_on
        {QStringLiteral("location.fill"), 0xe0c8},                // location_on
        {QStringLiteral("hand.tap"), 0xe913},                     // touch_app
        {QStringLiteral("battery.100"), 0xe1a4},                  // battery_full
        {QStringLiteral("battery.50"), 0xebe2},                   // battery_4_bar
        {QStringLiteral("battery.25"), 0xebe0},                   // battery_2_bar
        // Incident screens
        {QStringLiteral("trash"), 0xe872},                        // delete
        {QStringLiteral("square.and.arrow.up"), 0xe6b8},          // ios_share
    };
    return glyphs;
}

QString Symbols::glyph(const QString &name)
{
    // Finds the entry in one lookup and tells a missing name apart from a stored value, which
    // value() with its default of 0 would blur.
    const auto found = table().constFind(name);
    // An unknown name, which includes one with different capitals, gives an empty string, so a
    // text item shows nothing rather than a wrong icon.
    if (found == table().constEnd())
        return {};
    const char32_t codePoint = *found;
    // The length of 1 is required: without it fromUcs4() would read on in search of a terminating
    // zero, and a lone code point has none. "trash" thus becomes the single character 0xe872.
    return QString::fromUcs4(&codePoint, 1);
}

} // namespace quedra
