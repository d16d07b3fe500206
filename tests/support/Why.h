#pragma once

#include <QByteArray>

namespace quedra::test {

// The failure text of a Result for QVERIFY2 (which evaluates its message even on success), or
// nothing when it succeeded.
template<typename R>
QByteArray why(const R &result)
{
    return result.ok() ? QByteArray() : result.failure().description().toUtf8();
}

} // namespace quedra::test
