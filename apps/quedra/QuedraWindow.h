#pragma once

#include <QStringList>

namespace quedra {

class AppComposition;
class QuedraApp;

// The app with its window: hands the services to the screens, loads the main window, lets the
// shield guard it and routes the application state to the model. Returns the exit code.
int runWindow(AppComposition &services, QuedraApp &quedraApp, const QStringList &urls);

} // namespace quedra
