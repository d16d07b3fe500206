// Turns core dumps off as the app and the agent do, says so with its dumpable flag, and stays until its
// input closes, for the test to look at its limits meanwhile.   core_dump_guard_child
#include "platform/CoreDumps.h"

#include <cstdio>

#include <sys/prctl.h>
#include <sys/resource.h>

int main()
{
    // As high as the hard limit lets it, so that the guard has something to turn off whatever the
    // tests' environment set.
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    if (core.rlim_max == 0) {
        std::printf("no core limit to lower\n");
        return 0;
    }
    core.rlim_cur = core.rlim_max;
    ::setrlimit(RLIMIT_CORE, &core);
    if (const auto failure = quedra::keepSecretsOutOfCoreDumps()) {
        std::printf("failed: %s\n", qPrintable(*failure));
        return 1;
    }
    std::printf("guarded dumpable=%d\n", ::prctl(PR_GET_DUMPABLE));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
