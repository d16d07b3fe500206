#include "platform/RememberedBrightnessScreen.h"

#include "platform/KeyValueStore.h"

namespace quedra {
namespace {

std::optional<double> storedLevel(const QVariant &value)
{
    // A number written by an earlier run; anything else is no level of the user's.
    if (value.typeId() != QMetaType::Double && value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::Int)
        return std::nullopt;
    const double level = value.toDouble();
    return level >= 0.0 && level <= 1.0 ? std::optional<double>(level) : std::nullopt;
}

} // namespace

const QString RememberedBrightnessScreen::kUserLevelKey = QStringLiteral("screen.userBrightness");

RememberedBrightnessScreen::RememberedBrightnessScreen(std::unique_ptr<ScreenControl> screen, KeyValueStore &store)
    : m_screen(std::move(screen)), m_store(store)
{
    m_userLevel = storedLevel(m_store.value(kUserLevelKey));
    // An earlier run ended with the display at its own level (a kill during the black screen): the
    // user gets theirs back before anything reads the display, so that the leftover level is never
    // taken for the user's.
    giveBack();
    if (m_store.contains(kUserLevelKey))
        m_store.remove(kUserLevelKey);
}

RememberedBrightnessScreen::~RememberedBrightnessScreen() = default;

std::optional<double> RememberedBrightnessScreen::brightness() const
{
    if (m_userLevel)
        return m_userLevel;
    return m_screen->brightness();
}

void RememberedBrightnessScreen::setBrightness(double value)
{
    if (m_leaving)
        return;
    if (m_userLevel) {
        if (value == *m_userLevel)
            forget();
    } else if (const std::optional<double> current = m_screen->brightness(); current && *current != value) {
        // Kept before the display changes: a kill right after must still find it.
        keep(*current);
    }
    m_screen->setBrightness(value);
}

void RememberedBrightnessScreen::setIdleTimerDisabled(bool disabled)
{
    m_screen->setIdleTimerDisabled(disabled);
}

void RememberedBrightnessScreen::playSuccessHaptic()
{
    m_screen->playSuccessHaptic();
}

void RememberedBrightnessScreen::giveBack()
{
    if (!m_userLevel)
        return;
    const double level = *m_userLevel;
    forget();
    m_screen->setBrightness(level);
}

void RememberedBrightnessScreen::giveBackForGood()
{
    giveBack();
    m_leaving = true;
}

void RememberedBrightnessScreen::keep(double level)
{
    m_userLevel = level;
    m_store.setValue(kUserLevelKey, level);
}

void RememberedBrightnessScreen::forget()
{
    m_userLevel.reset();
    m_store.remove(kUserLevelKey);
}

} // namespace quedra
