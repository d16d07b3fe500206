#pragma once

#include "drive/GoogleEndpoints.h"
#include "platform/AppPaths.h"
#include "uploads/TransferEndpoint.h"

#include <QString>

namespace quedra {

// What the app takes from its environment, read once at start; the services are handed these
// values and never look at a variable themselves.
struct AppEnvironment {
    AppPaths paths;                           // QUEDRA_DATA_DIR, QUEDRA_CONFIG_DIR, else the XDG dirs
    GoogleEndpoints google;                   // QUEDRA_GOOGLE_API_BASE, else Google's hosts
    transfer::EndpointSettings agentEndpoint; // XDG_RUNTIME_DIR, QUEDRA_TRANSFERD_SOCKET,
                                              // QUEDRA_TRANSFERD_STATE_DIR, XDG_STATE_HOME
    QString demoClientID; // QUEDRA_DEMO_CLIENT_ID, see DemoClient.h
    QString agentProgram; // QUEDRA_TRANSFERD, else quedra-transferd beside this executable, else the
                          // installed one in the app's libexec dir, else on PATH
};

// Call once the application object exists and has its name (the XDG dirs are named after it).
AppEnvironment readAppEnvironment();

} // namespace quedra
