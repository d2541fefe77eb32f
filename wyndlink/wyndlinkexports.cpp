// SPDX-License-Identifier: GPL-3.0-or-later
// The six C exports: the library's one process-wide state, and no exception leaves it.
#include "wyndlink/wyndlinkapi.h"
#include "wyndlink/wyndlinkcore.h"

#include <cerrno>
#include <new>

#define WYNDLINK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One library instance per process, as its callers expect.
WyndlinkCore &core()
{
    static WyndlinkCore instance;
    return instance;
}

// Runs `call`; a failed allocation becomes a failure of `step`.
template <typename Call>
std::uint32_t guarded(int step, Call call)
{
    try {
        return call();
    } catch (const std::bad_alloc &) {
        return Failure{step, -ENOMEM}.code();
    } catch (...) {
        return Failure{step, -EIO}.code();
    }
}

} // namespace

WYNDLINK_EXPORT uint32_t WyndlinkInit(void)
{
    return guarded(WYNDLINK_STEP_CREATE, [] { return core().init(); });
}

WYNDLINK_EXPORT void WyndlinkSetStatusChangedCallback(WyndlinkStatusChangedCallback callback, void *context)
{
    core().setStatusCallback(callback, context);
}

WYNDLINK_EXPORT void WyndlinkSetConnectionRequestedCallback(WyndlinkConnectionRequestedCallback callback,
                                                            void *context)
{
    core().setConnectionCallback(callback, context);
}

WYNDLINK_EXPORT uint32_t WyndlinkStart(const WyndlinkChar *networkName, const WyndlinkChar *passphrase)
{
    return guarded(WYNDLINK_STEP_START, [=] { return core().start(networkName, passphrase); });
}

WYNDLINK_EXPORT uint32_t WyndlinkStop(void)
{
    return guarded(WYNDLINK_STEP_STOP, [] { return core().stop(); });
}

WYNDLINK_EXPORT uint32_t WyndlinkClose(void)
{
    return guarded(WYNDLINK_STEP_NOT_INITIALISED, [] { return core().close(); });
}
