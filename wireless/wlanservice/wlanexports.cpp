// SPDX-License-Identifier: GPL-3.0-or-later
// The C exports of the WLAN library: argument checks, then the session does the work.
#include "wireless/wlanapi.h"
#include "wireless/wlanservice/wlansession.h"

#include <cstdlib>
#include <new>

// Each export gets default visibility, so these C names stay exported even when the library is
// built with hidden visibility by default.
#define WLAN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

WlanSession *sessionOf(WlanHandle handle)
{
    // A handle is accepted only when it is non-null and its magic field equals
    // WlanSession::kMagic. Every export that uses this turns anything else into
    // WLAN_ERROR_INVALID_HANDLE.
    return handle && handle->magic == WlanSession::kMagic ? handle : nullptr;
}

// The interface name of an identifier; empty when it is not a terminated name.
QByteArray nameOf(const WlanInterfaceId *id)
{
    if (!id)
        return {};
    // qstrnlen stops at the array's size, so an unterminated name is never read past the array. A
    // name that fills the whole array has no zero and comes back empty: with an N-byte array,
    // names of up to N-1 characters pass.
    const QByteArray name(id->name, int(qstrnlen(id->name, sizeof id->name)));
    return name.size() < int(sizeof id->name) ? name : QByteArray();
}

// Runs `call` on a valid session and interface, else reports the bad argument.
template <typename Call>
WlanResult onInterface(WlanHandle handle, const WlanInterfaceId *id, Call call)
{
    WlanSession *session = sessionOf(handle);
    if (!session)
        return WLAN_ERROR_INVALID_HANDLE;
    // The handle is checked before the interface, so a bad handle together with a bad name reports
    // WLAN_ERROR_INVALID_HANDLE.
    const QByteArray name = nameOf(id);
    // Empty names are refused here before the session sees them, whether the identifier was null,
    // unterminated or zero-length. Names containing '/' are refused too.
    if (name.isEmpty() || name.contains('/'))
        return WLAN_ERROR_INVALID_PARAMETER;
    return call(session, name);
}

template <typename Call>
WlanResult onHosted(WlanHandle handle, Call call)
{
    WlanSession *session = sessionOf(handle);
    if (!session)
        return WLAN_ERROR_INVALID_HANDLE;
    // The session is woken after every hosted call, whether the call succeeded or failed, and the
    // call's result is returned unchanged.
    const WlanResult result = call(session->hosted());
    session->wake();
    return result;
}

} // namespace

WLAN_EXPORT WlanResult WlanOpenHandle(uint32_t clientVersion, uint32_t *negotiatedVersion, WlanHandle *handle)
{
    // clientVersion only has to be nonzero. Whatever it is, the version written back is
    // WLAN_CLIENT_VERSION.
    if (!handle || !negotiatedVersion || clientVersion == 0)
        return WLAN_ERROR_INVALID_PARAMETER;
    WlanResult result = WLAN_SUCCESS;
    // The session stays in the unique_ptr until it opens. It is then released into the handle, and
    // the caller owns it until WlanCloseHandle deletes it. When open fails, result holds the
    // reason and neither output is written.
    std::unique_ptr<WlanSession> session = WlanSession::open(&result);
    if (!session)
        return result;
    *negotiatedVersion = WLAN_CLIENT_VERSION;
    *handle = session.release();
    return WLAN_SUCCESS;
}

WLAN_EXPORT WlanResult WlanCloseHandle(WlanHandle handle)
{
    WlanSession *session = sessionOf(handle);
    if (!session)
        return WLAN_ERROR_INVALID_HANDLE;
    // The session is deleted here, so the handle is invalid afterwards.
    delete session;
    return WLAN_SUCCESS;
}

// The unnamed int argument is ignored.
WLAN_EXPORT WlanResult WlanRegisterNotification(WlanHandle handle, uint32_t sources, int, WlanNotificationCallback callback,
                                                void *context)
{
    WlanSession *session = sessionOf(handle);
    return session ? session->registerNotification(sources, callback, context) : WlanResult(WLAN_ERROR_INVALID_HANDLE);
}

WLAN_EXPORT WlanResult WlanEnumInterfaces(WlanHandle handle, WlanInterfaceList **list)
{
    WlanSession *session = sessionOf(handle);
    return session ? session->enumInterfaces(list) : WlanResult(WLAN_ERROR_INVALID_HANDLE);
}

WLAN_EXPORT WlanResult WlanQueryInterface(WlanHandle handle, const WlanInterfaceId *id, uint32_t opcode,
                                          uint32_t *dataSize, void **data)
{
    return onInterface(handle, id, [&](WlanSession *session, const QByteArray &name) {
        return session->queryInterface(name, opcode, dataSize, data);
    });
}

WLAN_EXPORT WlanResult WlanSetInterface(WlanHandle handle, const WlanInterfaceId *id, uint32_t opcode,
                                        uint32_t dataSize, const void *data)
{
    return onInterface(handle, id, [&](WlanSession *session, const QByteArray &name) {
        return session->setInterface(name, opcode, dataSize, data);
    });
}

WLAN_EXPORT WlanResult WlanSetProfile(WlanHandle handle, const WlanInterfaceId *id, const char *profileXml, int,
                                      uint32_t *reasonCode)
{
    // reasonCode is set to zero first, even when the handle or interface is then refused. The
    // unnamed int argument is ignored.
    if (reasonCode)
        *reasonCode = 0;
    return onInterface(handle, id, [&](WlanSession *session, const QByteArray &name) {
        return session->setProfile(name, profileXml);
    });
}

WLAN_EXPORT WlanResult WlanDeleteProfile(WlanHandle handle, const WlanInterfaceId *id, const char *profileName)
{
    return onInterface(handle, id, [&](WlanSession *session, const QByteArray &name) {
        return session->deleteProfile(name, profileName);
    });
}

WLAN_EXPORT WlanResult WlanConnect(WlanHandle handle, const WlanInterfaceId *id, const WlanConnectionParameters *parameters)
{
    // parameters is checked before the handle, so a null pointer reports
    // WLAN_ERROR_INVALID_PARAMETER even with a bad handle. The session then gets a reference, not
    // the pointer.
    if (!parameters)
        return WLAN_ERROR_INVALID_PARAMETER;
    return onInterface(handle, id, [&](WlanSession *session, const QByteArray &name) {
        return session->connect(name, *parameters);
    });
}

WLAN_EXPORT WlanResult WlanDisconnect(WlanHandle handle, const WlanInterfaceId *id)
{
    return onInterface(handle, id,
                       [&](WlanSession *session, const QByteArray &name) { return session->disconnect(name); });
}

// The unnamed uint32_t argument is ignored, and only the interface and the output list are passed
// on.
WLAN_EXPORT WlanResult WlanGetAvailableNetworkList(WlanHandle handle, const WlanInterfaceId *id, uint32_t,
                                                   WlanAvailableNetworkList **list)
{
    return onInterface(handle, id, [&](WlanSession *session, const QByteArray &name) {
        return session->availableNetworks(name, list);
    });
}

// The SSID, byte pointer and length arguments are all ignored, so only the interface reaches the
// session.
WLAN_EXPORT WlanResult WlanScan(WlanHandle handle, const WlanInterfaceId *id, const WlanSsid *, const uint8_t *, uint32_t)
{
    return onInterface(handle, id, [&](WlanSession *session, const QByteArray &name) { return session->scan(name); });
}

WLAN_EXPORT void WlanFreeMemory(void *memory)
{
    // Memory is released with std::free, so only memory from the malloc family may be passed. A
    // null pointer is allowed.
    std::free(memory);
}

WLAN_EXPORT WlanResult WlanHostedNetworkInitSettings(WlanHandle handle, uint32_t *failReason)
{
    // onHosted checks only the handle. failReason and the other outputs reach the hosted service
    // as given, in every hosted export.
    return onHosted(handle, [&](HostedService &hosted) { return hosted.initSettings(failReason); });
}

WLAN_EXPORT WlanResult WlanHostedNetworkQueryProperty(WlanHandle handle, uint32_t opcode, uint32_t *dataSize,
                                                      void **data, uint32_t *valueType)
{
    return onHosted(handle, [&](HostedService &hosted) { return hosted.queryProperty(opcode, dataSize, data, valueType); });
}

WLAN_EXPORT WlanResult WlanHostedNetworkSetProperty(WlanHandle handle, uint32_t opcode, uint32_t dataSize,
                                                    const void *data, uint32_t *failReason)
{
    return onHosted(handle, [&](HostedService &hosted) { return hosted.setProperty(opcode, dataSize, data, failReason); });
}

WLAN_EXPORT WlanResult WlanHostedNetworkQueryStatus(WlanHandle handle, WlanHostedNetworkStatus **status)
{
    return onHosted(handle, [&](HostedService &hosted) { return hosted.queryStatus(status); });
}

WLAN_EXPORT WlanResult WlanHostedNetworkQuerySecondaryKey(WlanHandle handle, uint32_t *keyLength, uint8_t **keyData,
                                                          int *isPassPhrase, int *persistent, uint32_t *failReason)
{
    return onHosted(handle, [&](HostedService &hosted) {
        return hosted.querySecondaryKey(keyLength, keyData, isPassPhrase, persistent, failReason);
    });
}

WLAN_EXPORT WlanResult WlanHostedNetworkSetSecondaryKey(WlanHandle handle, uint32_t keyLength, const uint8_t *keyData,
                                                        int isPassPhrase, int persistent, uint32_t *failReason)
{
    return onHosted(handle, [&](HostedService &hosted) {
        return hosted.setSecondaryKey(keyLength, keyData, isPassPhrase, persistent, failReason);
    });
}

// Starting and stopping are not counted per caller: the hosted network runs once started
// by anyone and stops when anyone stops it.
WLAN_EXPORT WlanResult WlanHostedNetworkStartUsing(WlanHandle handle, uint32_t *failReason)
{
    return onHosted(handle, [&](HostedService &hosted) { return hosted.start(failReason); });
}

// ForceStart is the same call as StartUsing, and likewise ForceStop below is the same as
// StopUsing.
WLAN_EXPORT WlanResult WlanHostedNetworkForceStart(WlanHandle handle, uint32_t *failReason)
{
    return onHosted(handle, [&](HostedService &hosted) { return hosted.start(failReason); });
}

WLAN_EXPORT WlanResult WlanHostedNetworkStopUsing(WlanHandle handle, uint32_t *failReason)
{
    return onHosted(handle, [&](HostedService &hosted) { return hosted.stop(failReason); });
}

WLAN_EXPORT WlanResult WlanHostedNetworkForceStop(WlanHandle handle, uint32_t *failReason)
{
    return onHosted(handle, [&](HostedService &hosted) { return hosted.stop(failReason); });
}
